// Temporary world: boxes only, linear search, line traces. Replaced by the
// brush world.
#include <algorithm>
#include <cmath>

#include "collision.h"

namespace qmcol {

struct Box {
    Vec3 mins, maxs;
    uint32_t contents;
    int group;
    bool entity;
};

// groups gets one entry for each entity, in the order added, so its size matches entityCount and
// an entity index is also an index into groups.
struct World::Impl {
    std::vector<Box> boxes;
    std::vector<MapEntity> mapEntities;
    int entityCount = 0;
    std::vector<int> groups;
};

World::World() : impl_(std::make_unique<Impl>()) {}
World::~World() = default;

void World::AddBox(const Vec3& mins, const Vec3& maxs, uint32_t contents) {
    impl_->boxes.push_back({mins, maxs, contents, 0, false});
}
bool World::AddBrush(const std::vector<Plane>&, uint32_t) { return false; }
// Returns the entity's index, counting from 0 over entities only; plain boxes added in between do
// not use up numbers.
int World::AddEntity(const Vec3& mins, const Vec3& maxs, int group, uint32_t contents) {
    impl_->boxes.push_back({mins, maxs, contents, group, true});
    impl_->groups.push_back(group);
    return impl_->entityCount++;
}
// Assigning a fresh Impl also resets entityCount, so entity indices handed out before this no
// longer hold.
void World::Clear() { *impl_ = Impl{}; }
// The world is emptied before the refusal, so a failed load does not keep the previous one. error
// may be null.
bool World::Load(const std::string& path, std::string* error) {
    Clear();
    if (error) *error = path + ": maps are not supported yet";
    return false;
}
void World::LoadDefaultArena() {
    Clear();
    AddBox({-1024, -1024, -16}, {1024, 1024, 0});
}

// Slab test: each box is grown by the query's extents so that the moving box becomes a point, then
// the move is cut against each axis in turn. A line from z 64 to -64 against a box spanning z -16
// to 0 enters at (0 - 64) / -128 = 0.5 and leaves at 0.625.
void World::Trace(const TraceQuery& q, EntityFilter filter, void* ctx, TraceHit* out) const {
    *out = TraceHit{};
    const float s[3] = {q.start.x, q.start.y, q.start.z};
    const float e[3] = {q.end.x, q.end.y, q.end.z};
    int entityIndex = 0;
    for (const Box& b : impl_->boxes) {
        // The counter must advance before the mask and filter can skip the box; otherwise later
        // entities would get indices that differ from those AddEntity returned.
        const int index = b.entity ? entityIndex++ : -1;
        if (!(b.contents & q.mask)) continue;
        if (b.entity && filter && !filter(ctx, index, b.group, q.mask)) continue;
        const float lo[3] = {b.mins.x + q.mins.x * -1 - 0, b.mins.y - q.maxs.y, b.mins.z - q.maxs.z};
        const float hi[3] = {b.maxs.x - q.mins.x, b.maxs.y - q.mins.y, b.maxs.z - q.mins.z};
        float tEnter = -1e30f, tExit = 1e30f;
        int axis = -1;
        bool inside = true, miss = false;
        for (int a = 0; a < 3; ++a) {
            const float lowA = a == 0 ? b.mins.x - q.maxs.x : lo[a];
            if (s[a] <= lowA || s[a] >= hi[a]) inside = false;
            const float d = e[a] - s[a];
            // A still axis would divide by zero. It sets no entry or exit, but rules the box out
            // unless the start lies strictly between its faces.
            if (d == 0) {
                if (s[a] <= lowA || s[a] >= hi[a]) miss = true;
                continue;
            }
            float t0 = (lowA - s[a]) / d, t1 = (hi[a] - s[a]) / d;
            // Moving in the negative direction meets the high face first, so the two are swapped
            // to keep t0 as the entry.
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > tEnter) {
                tEnter = t0;
                axis = a;
            }
            tExit = std::min(tExit, t1);
        }
        if (inside) {
            out->startSolid = true;
            out->fraction = 0;
            out->endPos = q.start;
            out->entity = index;
            return;
        }
        // An entry later than the exit means the axes never overlap at one time. A negative entry
        // lies behind the start, so a move leaving a face it starts on is not stopped.
        if (miss || tEnter > tExit || tEnter < 0 || tEnter > 1 || axis < 0) continue;
        // The strict comparison lets the box stored first win a tie.
        if (tEnter < out->fraction) {
            out->fraction = tEnter;
            float n[3] = {0, 0, 0};
            // The normal faces against the motion: a downward move hits a top face and gets +1 on
            // z.
            n[axis] = (e[axis] - s[axis]) > 0 ? -1.f : 1.f;
            out->normal = {n[0], n[1], n[2]};
            out->entity = index;
            out->contents = b.contents;
        }
    }
    out->endPos = {q.start.x + (q.end.x - q.start.x) * out->fraction, q.start.y + (q.end.y - q.start.y) * out->fraction,
                   q.start.z + (q.end.z - q.start.z) * out->fraction};
}

// An index out of range gives 0, which is also a group an entity may have, so the result alone
// does not prove that the entity exists.
int World::EntityCollisionGroup(int i) const { return i >= 0 && i < impl_->entityCount ? impl_->groups[i] : 0; }
int World::EntityCount() const { return impl_->entityCount; }
const std::vector<MapEntity>& World::MapEntities() const { return impl_->mapEntities; }
std::size_t World::BrushCount() const { return impl_->boxes.size(); }
std::size_t World::MemoryBytes() const { return impl_->boxes.size() * sizeof(Box); }

}  // namespace qmcol
