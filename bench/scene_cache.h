// The scene of one map at a time, for benchmarks that load a map and build
// on it: the benchmarks of a map run one after another, so the scene is made
// when the map changes and the last one is dropped then.
#pragma once

#include <memory>
#include <string>

template <class Scene>
Scene& SceneOfMap(const std::string& map) {
    static std::string loaded;
    static std::unique_ptr<Scene> scene;
    if (!scene || loaded != map) {
        scene.reset();
        scene = std::make_unique<Scene>(map);
        loaded = map;
    }
    return *scene;
}
