// libFuzzer target for reading grid files: any byte string loads (Load has
// no way to refuse a readable file) into a grid whose records, links, ids,
// k-d tree, position index and links beside the slots are all in step, made
// of no more nodes than the file holds records for; saved again and reloaded, it gives the same
// bytes. A second load over the first replaces it the same way.
// Build and run with fuzz/run-grid-fuzz (`make fuzz`).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/interfaces.h"
#include "engine/services.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/node_links.h"
#include "graph/position_index.h"
#include "persistence/grid_file.h"

// The module's services; only the file system is used, and it is set per Nav.
EngineServices g_engine;

namespace {

#define CHECK(condition) \
    do {                 \
        if (!(condition)) std::abort(); \
    } while (0)

// One file per name, in memory.
class MemoryFileSystem final : public IFileSystem {
public:
    std::map<std::string, std::vector<uint8_t>> files;

    FileHandle OpenFile(const char* name, const char* options, const char*) override {
        if (std::strcmp(options, "wb") != 0) return nullptr;
        files[name].clear();
        return new std::string(name);
    }
    int WriteToFile(const void* data, int size, FileHandle handle) override {
        auto& file = files[*static_cast<std::string*>(handle)];
        file.insert(file.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return size;
    }
    void CloseFile(FileHandle handle) override { delete static_cast<std::string*>(handle); }
    // From `startByte`, at most `maxBytes` (0: the rest), as the stand-in reads.
    bool ReadFileToBuffer(const char* name, const char*, ByteBuffer& buffer, int maxBytes, int startByte,
                          void*) override {
        auto it = files.find(name);
        if (it == files.end() || maxBytes < 0 || startByte < 0) return false;
        const std::vector<uint8_t>& file = it->second;
        const std::size_t from = std::min(file.size(), static_cast<std::size_t>(startByte));
        std::size_t size = file.size() - from;
        if (maxBytes > 0) size = std::min(size, static_cast<std::size_t>(maxBytes));
        return buffer.Put(file.data() + from, size);
    }
    bool RenameFile(const char* oldName, const char* newName, const char*) override {
        auto it = files.find(oldName);
        if (it == files.end()) return false;
        files[newName] = std::move(it->second);
        files.erase(it);
        return true;
    }
    void RemoveFile(const char* name, const char*) override { files.erase(name); }
};

// Records, links, ids and both spatial structures agree.
void CheckInStep(const Nav* nav, std::size_t fileBytes) {
    const std::size_t count = nav->nodes.Count();
    CHECK(nav->generated);
    CHECK(count <= (fileBytes + kGridFileNodeBytes - 1) / kGridFileNodeBytes);
    CHECK(KdSize(nav->kdTree) == count);
    CHECK(nav->positionIndex->Validate());
    for (std::size_t i = 0; i < count; ++i) {
        const Node* node = nav->nodes[i];
        CHECK(node->id == static_cast<int32_t>(i) && node->owner == nav && node->home == nav);
        CHECK(KdItemIs(nav->kdTree, i, node, node->pos.x, node->pos.y, node->pos.z));
        for (const Node* target : node->connections) CHECK(!target || IsCurrentNode(nav, target));
        if (const NodeLinks* links = LinksOf(node)) {
            CHECK(!links->items.empty());
            for (const NodeLink& link : links->items)
                CHECK(IsCurrentNode(nav, link.target) && link.target != node && link.cost >= 0.0f &&
                      std::isfinite(link.cost));
        }
    }
}

std::vector<Node*> Held(const Nav* nav) { return std::vector<Node*>(nav->nodes.begin(), nav->nodes.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    MemoryFileSystem fs;
    fs.files["in.grid"] = std::vector<uint8_t>(data, data + size);
    Nav* nav = ConstructNav(32);
    nav->fileSystem = &fs;
    nav->numDirections = NUM_DIRECTIONS_MAX;
    // A grid of its own first, which the load must replace.
    AddNode(nav, Vector(1, 2, 3), Vector(0, 0, 1), NORTH, nullptr);

    CHECK(LoadGrid(nav, "in.grid", 7) == GRID_FILE_OK);
    CheckInStep(nav, size);

    // Saved with every direction and loaded again (over itself): the same bytes.
    CHECK(SaveGrid(nav, "out.grid", 8) == GRID_FILE_OK);
    const std::vector<uint8_t> saved = fs.files["out.grid"];
    const std::vector<Node*> first = Held(nav);
    CHECK(LoadGrid(nav, "out.grid", 8) == GRID_FILE_OK);
    CheckInStep(nav, saved.size());
    CHECK(nav->nodes.Count() == first.size());
    for (const Node* old : first) CHECK(old->owner == nullptr);
    CHECK(SaveGrid(nav, "again.grid", 10) == GRID_FILE_OK);
    CHECK(fs.files["again.grid"] == saved);

    // Read in small pieces (of a size the input picks), whose ends fall
    // anywhere within records and counts: the same grid.
    Nav* pieces = ConstructNav(32);
    pieces->fileSystem = &fs;
    pieces->numDirections = NUM_DIRECTIONS_MAX;
    const std::size_t pieceBytes = size ? 1 + data[0] % 97 : 1;
    CHECK(LoadGrid(pieces, "in.grid", 7, pieceBytes) == GRID_FILE_OK);
    CheckInStep(pieces, size);
    CHECK(SaveGrid(pieces, "pieces.grid", 11) == GRID_FILE_OK);
    CHECK(fs.files["pieces.grid"] == saved);
    CHECK(fs.files.size() == 4);  // no temporary file left

    FreeNav(pieces);
    FreeNav(nav);  // the dropped nodes too: the Nav is their home
    return 0;
}
