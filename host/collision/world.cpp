// World: the public face of the collision world. Owns one Geometry (see
// collision_local.h) and keeps its acceleration structures current.
//
// Edits and traces. Traces run on many threads at once (the generation
// workers) while the script thread may change the world (world.AddBox, a
// map load, a door opening). Every change goes through Impl::Edit, which
// waits for the traces under way, keeps new ones out while it changes the
// geometry and its acceleration structures, and lets them go on after: a
// trace sees the world as it was or as it is, never half-changed. Every read
// goes through Impl::Read. A new kind of edit gets that by being written as
// an Edit; nothing else may touch the geometry.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "collision_local.h"
#include "read_mostly_lock.h"

namespace qmcol {

using detail::Geometry;

struct World::Impl {
    /// Runs `read(const Geometry&)` while no edit runs; any number of threads at once.
    template <typename Reader>
    auto Read(Reader&& read) const {
        const detail::SharedReadGuard guard(lock_);
        return read(static_cast<const Geometry&>(geometry_));
    }
    /// Runs `change(Geometry&)` alone: waits for the reads under way and holds
    /// new ones back until it returns.
    template <typename Change>
    auto Edit(Change&& change) {
        const detail::WriteGuard guard(lock_);
        return change(geometry_);
    }
    /// The geometry without the lock, for the thread that makes the edits
    /// (no edit can run beside it there). What it returns stays valid until
    /// that thread's next edit.
    const Geometry& EditorView() const { return geometry_; }

private:
    Geometry geometry_;
    mutable detail::ReadMostlyLock lock_;
};

namespace {

// Brushes added one by one go into the tail levels (collision_local.h).
void Reindex(Geometry* g) { detail::UpdateAcceleration(g); }

bool BoundsOf(const Geometry& g, Vec3* mins, Vec3* maxs) {
    const auto& brushes = g.brushes;
    if (brushes.empty()) return false;
    float lo[3] = {brushes[0].mins[0], brushes[0].mins[1], brushes[0].mins[2]};
    float hi[3] = {brushes[0].maxs[0], brushes[0].maxs[1], brushes[0].maxs[2]};
    for (const auto& b : brushes) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], b.mins[a]);
            hi[a] = std::max(hi[a], b.maxs[a]);
        }
    }
    if (mins) *mins = {lo[0], lo[1], lo[2]};
    if (maxs) *maxs = {hi[0], hi[1], hi[2]};
    return true;
}

std::size_t MemoryOf(const Geometry& g) {  // the Impl around it not counted
    auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    std::size_t total = bytes(g.planes) + bytes(g.brushes) + bytes(g.nodes) +
                        bytes(g.columns.cellStart) + bytes(g.columns.entries) + bytes(g.entities) +
                        bytes(g.mapEntities) + bytes(g.tail) + bytes(g.models);
    for (const detail::TailLevel& level : g.tail) total += bytes(level.nodes);
    for (const MapEntity& e : g.mapEntities) {
        total += e.className.capacity() + bytes(e.keyValues);
        for (const auto& [key, value] : e.keyValues) total += key.capacity() + value.capacity();
    }
    return total;
}

}  // namespace

namespace detail {

BrushStatus AppendBrush(const std::vector<PlaneD>& halfSpaces, uint32_t contents, Geometry* g) {
    BrushRec brush{};
    const std::size_t planeCount = g->planes.size();
    const BrushStatus status = BuildBrush(halfSpaces, &g->planes, &brush);
    if (status != BrushStatus::Ok) {
        g->planes.resize(planeCount);
        return status;
    }
    brush.contents = contents;
    g->brushes.push_back(brush);
    return status;
}

BrushStatus AppendFacet(const DVec3* corners, int count, DVec3 front, uint32_t contents, Geometry* g) {
    BrushRec facet{};
    const std::size_t planeCount = g->planes.size();
    const BrushStatus status = BuildFacet(corners, count, front, &g->planes, &facet);
    if (status != BrushStatus::Ok) {
        g->planes.resize(planeCount);
        return status;
    }
    facet.contents = contents;
    g->brushes.push_back(facet);
    return status;
}

}  // namespace detail

World::World() : impl_(std::make_unique<Impl>()) {}
World::~World() = default;

void World::AddBox(const Vec3& mins, const Vec3& maxs, uint32_t contents) {
    const std::vector<detail::PlaneD> planes = {
        {1, 0, 0, std::max(mins.x, maxs.x)},  {-1, 0, 0, -std::min(mins.x, maxs.x)},
        {0, 1, 0, std::max(mins.y, maxs.y)},  {0, -1, 0, -std::min(mins.y, maxs.y)},
        {0, 0, 1, std::max(mins.z, maxs.z)},  {0, 0, -1, -std::min(mins.z, maxs.z)},
    };
    impl_->Edit([&](Geometry& g) {
        if (detail::AppendBrush(planes, contents, &g) == detail::BrushStatus::Ok) Reindex(&g);
    });
}

bool World::AddBrush(const std::vector<Plane>& planes, uint32_t contents) {
    std::vector<detail::PlaneD> halfSpaces;
    halfSpaces.reserve(planes.size());
    for (const Plane& p : planes) halfSpaces.push_back({p.normal.x, p.normal.y, p.normal.z, p.dist});
    return impl_->Edit([&](Geometry& g) {
        if (detail::AppendBrush(halfSpaces, contents, &g) != detail::BrushStatus::Ok) return false;
        Reindex(&g);
        return true;
    });
}

int World::AddEntity(const Vec3& mins, const Vec3& maxs, int collisionGroup, uint32_t contents) {
    detail::EntityRec e{{std::min(mins.x, maxs.x), std::min(mins.y, maxs.y), std::min(mins.z, maxs.z)},
                        {std::max(mins.x, maxs.x), std::max(mins.y, maxs.y), std::max(mins.z, maxs.z)},
                        collisionGroup,
                        contents};
    bool finite = true;
    for (int a = 0; a < 3; ++a) finite = finite && std::isfinite(e.mins[a]) && std::isfinite(e.maxs[a]);
    if (!finite) {
        // Keep the index (callers count on it) but make the entity untouchable.
        e = detail::EntityRec{{0, 0, 0}, {0, 0, 0}, collisionGroup, 0};
    }
    return impl_->Edit([&](Geometry& g) {
        g.entities.push_back(e);
        return static_cast<int>(g.entities.size() - 1);
    });
}

void World::AddMapEntity(MapEntity entity) {
    impl_->Edit([&](Geometry& g) { g.mapEntities.push_back(std::move(entity)); });
}

int World::AddModelBox(const Vec3& mins, const Vec3& maxs, bool solid) {
    detail::ModelRec box;
    const float lo[3] = {mins.x, mins.y, mins.z}, hi[3] = {maxs.x, maxs.y, maxs.z};
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]) || std::fabs(lo[a]) >= detail::kMaxBrushCoordinate ||
            std::fabs(hi[a]) >= detail::kMaxBrushCoordinate)
            return 0;
        box.mins[a] = std::min(lo[a], hi[a]);
        box.maxs[a] = std::max(lo[a], hi[a]);
    }
    const std::vector<detail::PlaneD> planes = {
        {1, 0, 0, box.maxs[0]},  {-1, 0, 0, -box.mins[0]}, {0, 1, 0, box.maxs[1]},
        {0, -1, 0, -box.mins[1]}, {0, 0, 1, box.maxs[2]},  {0, 0, -1, -box.mins[2]},
    };
    return impl_->Edit([&](Geometry& g) {
        if (g.models.empty()) g.models.emplace_back();  // the world's own model 0
        if (g.models.size() > 0xffff) return 0;
        const int model = static_cast<int>(g.models.size());
        g.models.push_back(box);
        if (solid && detail::AppendBrush(planes, CONTENTS_SOLID, &g) == detail::BrushStatus::Ok) {
            g.brushes.back().model = static_cast<uint16_t>(model);
            Reindex(&g);
        }
        return model;
    });
}

void World::Clear() {
    Geometry old;
    impl_->Edit([&](Geometry& g) { std::swap(g, old); });
    // The old world is freed here, after traces may go on.
}

bool World::Load(const std::string& path, std::string* error) {
    Clear();
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t split = lower.rfind(".pk3:");
    std::vector<uint8_t> bytes;
    std::string message;
    bool read = false;
    if (split != std::string::npos) {
        read = detail::ReadArchiveMember(path.substr(0, split + 4), path.substr(split + 5), detail::kMaxMapBytes,
                                         &bytes, &message);
    } else {
        read = detail::ReadWholeFile(path, detail::kMaxMapBytes, &bytes, &message);
    }
    if (!read) {
        if (error) *error = message;
        return false;
    }
    return LoadFromMemory(bytes.data(), bytes.size(), path, error);
}

bool World::LoadFromMemory(const void* data, std::size_t size, const std::string& name, std::string* error) {
    Clear();
    Geometry fresh;
    std::string message;
    if (data == nullptr && size != 0) {
        message = name + ": no data";
    } else if (size > detail::kMaxMapBytes) {
        message = name + ": file is " + std::to_string(size) + " bytes, more than the " +
                  std::to_string(detail::kMaxMapBytes >> 20) + " MiB a map may have";
    } else if (detail::ReadQuake3Map(static_cast<const uint8_t*>(data), size, name, &fresh, &message)) {
        detail::BuildAcceleration(&fresh);
        // The map is read and built before the world is taken: traces wait
        // only for the swap.
        impl_->Edit([&](Geometry& g) { std::swap(g, fresh); });
        return true;
    }
    if (error) *error = message;
    return false;
}

void World::Trace(const TraceQuery& query, EntityFilter filter, void* filterContext, TraceHit* out) const {
    impl_->Read([&](const Geometry& g) { detail::TraceGeometry(g, query, filter, filterContext, out, nullptr); });
}

void World::Trace(const TraceQuery& query, EntityFilter filter, void* filterContext, TraceHit* out,
                  TraceStats* stats) const {
    impl_->Read([&](const Geometry& g) { detail::TraceGeometry(g, query, filter, filterContext, out, stats); });
}

void World::TraceReference(const TraceQuery& query, EntityFilter filter, void* filterContext, TraceHit* out) const {
    impl_->Read([&](const Geometry& g) { detail::TraceGeometryReference(g, query, filter, filterContext, out); });
}

int World::ModelCount() const {
    return impl_->Read([](const Geometry& g) { return static_cast<int>(g.models.size()); });
}

bool World::ModelBounds(int model, Vec3* mins, Vec3* maxs) const {
    return impl_->Read([&](const Geometry& g) {
        if (model < 0 || static_cast<std::size_t>(model) >= g.models.size()) return false;
        const detail::ModelRec& m = g.models[static_cast<std::size_t>(model)];
        if (mins) *mins = {m.mins[0], m.mins[1], m.mins[2]};
        if (maxs) *maxs = {m.maxs[0], m.maxs[1], m.maxs[2]};
        return true;
    });
}

bool World::IsModelPassable(int model) const {
    return impl_->Read([&](const Geometry& g) {
        return model > 0 && static_cast<std::size_t>(model) < g.models.size() &&
               g.models[static_cast<std::size_t>(model)].passable;
    });
}

// A passable brush keeps its contents in its flags: a loaded map's brushes
// only ever have the three bits below (the loader maps every content to
// them), so nothing is lost and the brush record does not grow.
bool World::SetModelPassable(int model, bool passable) {
    return impl_->Edit([&](Geometry& g) {
        if (model <= 0 || static_cast<std::size_t>(model) >= g.models.size()) return false;
        detail::ModelRec& record = g.models[static_cast<std::size_t>(model)];
        if (record.passable == passable) return true;
        record.passable = passable;
        using detail::kBrushKeptMonsterClip, detail::kBrushKeptPlayerClip, detail::kBrushKeptSolid,
            detail::kBrushPassable;
        for (detail::BrushRec& b : g.brushes) {
            if (b.model != model) continue;
            if (passable) {
                uint16_t kept = kBrushPassable;
                if (b.contents & CONTENTS_SOLID) kept |= kBrushKeptSolid;
                if (b.contents & CONTENTS_PLAYERCLIP) kept |= kBrushKeptPlayerClip;
                if (b.contents & CONTENTS_MONSTERCLIP) kept |= kBrushKeptMonsterClip;
                b.flags = static_cast<uint16_t>(b.flags | kept);
                b.contents = 0;
            } else if (b.flags & kBrushPassable) {
                uint32_t contents = 0;
                if (b.flags & kBrushKeptSolid) contents |= CONTENTS_SOLID;
                if (b.flags & kBrushKeptPlayerClip) contents |= CONTENTS_PLAYERCLIP;
                if (b.flags & kBrushKeptMonsterClip) contents |= CONTENTS_MONSTERCLIP;
                b.contents = contents;
                b.flags = static_cast<uint16_t>(
                    b.flags & ~(kBrushPassable | kBrushKeptSolid | kBrushKeptPlayerClip | kBrushKeptMonsterClip));
            }
        }
        return true;
    });
}

int World::EntityCollisionGroup(int entityIndex) const {
    return impl_->Read([&](const Geometry& g) {
        if (entityIndex < 0 || static_cast<std::size_t>(entityIndex) >= g.entities.size()) return 0;
        return g.entities[static_cast<std::size_t>(entityIndex)].group;
    });
}

int World::EntityCount() const {
    return impl_->Read([](const Geometry& g) { return static_cast<int>(g.entities.size()); });
}

const std::vector<MapEntity>& World::MapEntities() const { return impl_->EditorView().mapEntities; }

std::size_t World::BrushCount() const {
    return impl_->Read([](const Geometry& g) { return g.brushes.size(); });
}

bool World::Bounds(Vec3* mins, Vec3* maxs) const {
    return impl_->Read([&](const Geometry& g) { return BoundsOf(g, mins, maxs); });
}

std::size_t World::MemoryBytes() const {
    // The lock beside the geometry is not the world.
    return sizeof(Geometry) + impl_->Read([](const Geometry& g) { return MemoryOf(g); });
}

}  // namespace qmcol
