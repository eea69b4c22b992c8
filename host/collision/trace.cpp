// The tracer: a swept axis-aligned box (a line when the box is empty) against
// convex solids and patch facets.
//
// Clipping. The box is centred on the moving point, so each plane of a solid
// is pushed out by the box's support distance |n| . extents and the box
// becomes a point. Along the move every plane gives a distance at the start
// (d1) and at the end (d2). A plane the move starts in front of and does not
// approach cannot be crossed, so the solid is missed. A plane the move goes
// from front to back is an entry; one it goes from back to front is an exit;
// one it stays behind (or on) says nothing. The move is inside the solid
// between the last entry and the first exit, and it hits the solid at the
// last entry if that comes before the first exit.
//
// Start rule, as a game engine has it. A start is outside a solid only when
// it lies strictly in front of one of its planes: a start exactly on a face
// is inside. So a box resting exactly on a floor is start-solid in it, and a
// line down the seam of two abutting brushes starts in both. Traces never
// leave a point on a face themselves (see the epsilon), so this only bites
// callers that compute starts on the map's grid.
//
// Epsilon. kClipEpsilon (1/32 wu) serves both ends of a crossing: an entry
// is moved back by it along the plane normal (by kClipEpsilon / (d1 - d2) of
// the move), so the trace stops just short of the surface and the next trace
// from its end starts clear of it; a move that ends less than kClipEpsilon in
// front of a plane counts as reaching it (a graze stops the trace rather than
// leaving it a hair from the face); an exit is moved on by it.
//
// Patch facets. A facet (BrushRec::flags has kBrushFacet) is a flat polygon
// with a back side kClipEpsilon behind it: its planes are the surface, the
// back side (the surface reversed), the edge planes, the bounds planes and,
// for boxes, the bevels. A facet never holds a start (a trace starting
// behind or in it passes), and a trace whose last entry is the back side
// came from behind and passes too: curved surfaces are hit from the front
// only.
//
// Ties. When two solids give the same fraction the one stored first wins, and
// brushes win over entities. Trace (tree order) and TraceReference (storage
// order) therefore agree on the hit, not only on the fraction.
//
// Threads. Everything a trace changes lives in its own TraceWork on the
// caller's stack; the world is only read. There is no per-brush stamp to
// avoid testing a brush twice: no structure can hand a trace the same brush
// twice (see collision_local.h).
#include <algorithm>
#include <cmath>
#include <limits>

#include "collision_local.h"

namespace qmcol {
namespace detail {
namespace {

enum class Clip { Miss, Hit, StartSolid, AllSolid };

constexpr uint32_t kNoBrush = std::numeric_limits<uint32_t>::max();
// Sweeps whose padded bounds fit in this (wu) on every axis take the
// overlap walk of the tree; longer ones follow the ray through it.
constexpr float kShortMove = 512.0f;

struct TraceWork {
    float start[3], end[3], delta[3];  // of the box centre
    float extents[3];                  // half sizes of the box
    float padded[3];                   // extents + kBoundsSlack, for bounds tests
    float sweepMins[3], sweepMaxs[3];  // bounds of the centre's path
    float inverseDelta[3];
    bool line = true;
    bool shortMove = false;  // the padded sweep spans at most kShortMove on every axis
    uint32_t mask = 0;

    float fraction = 1.0f;
    bool hit = false;
    PlaneRec hitPlane{0, 0, 0, 0};
    uint32_t hitContents = 0;
    uint32_t hitBrush = kNoBrush;
    int hitEntity = -1;
    bool startSolid = false, allSolid = false;
    uint32_t solidContents = 0;  // what the start lies in: lowest brush, else first entity
    uint32_t solidBrush = kNoBrush;
    int solidEntity = -1;
    uint32_t allSolidContents = 0;  // what the whole move lies in: lowest brush, else first entity
    uint32_t allSolidBrush = kNoBrush;
    int allSolidEntity = -1;
    TraceStats stats;
};

template <bool kBox, bool kFacet>
inline Clip ClipSolid(const TraceWork& w, const PlaneRec* planes, int count, float* fraction,
                      const PlaneRec** plane) {
    float enter = -1.0f, leave = 1.0f;
    const PlaneRec* enterPlane = nullptr;
    bool startOut = false, endOut = false;
    for (int i = 0; i < count; ++i) {
        const PlaneRec& p = planes[i];
        float dist = p.dist;
        if constexpr (kBox)
            dist += std::fabs(p.nx) * w.extents[0] + std::fabs(p.ny) * w.extents[1] + std::fabs(p.nz) * w.extents[2];
        const float d1 = p.nx * w.start[0] + p.ny * w.start[1] + p.nz * w.start[2] - dist;
        const float d2 = p.nx * w.end[0] + p.ny * w.end[1] + p.nz * w.end[2] - dist;
        if (d2 > 0) endOut = true;
        if (d1 > 0) {
            startOut = true;
            // Not approaching, or still clear of the plane at the end.
            if (d2 >= d1 || d2 >= kClipEpsilon) return Clip::Miss;
            float f = (d1 - kClipEpsilon) / (d1 - d2);
            if (f < 0) f = 0;
            if (f > enter) {
                enter = f;
                enterPlane = &p;
            }
        } else if (d2 > 0) {
            float f = (d1 + kClipEpsilon) / (d1 - d2);
            if (f > 1) f = 1;
            if (f < leave) leave = f;
        }
        // Behind or on the plane at both ends: it bounds nothing of this move.
    }
    if (!startOut) {
        if constexpr (kFacet) return Clip::Miss;  // a facet never holds a start
        return endOut ? Clip::StartSolid : Clip::AllSolid;
    }
    if constexpr (kFacet) {
        if (enterPlane == planes + 1) return Clip::Miss;  // came through the back side
    }
    if (enter < leave && enterPlane != nullptr) {
        *fraction = enter;
        *plane = enterPlane;
        return Clip::Hit;
    }
    return Clip::Miss;
}

// Folds one brush's clip into the trace. An all-solid trace goes on: which
// brush it reports (the lowest in storage) must not depend on the order the
// structures hand brushes over, and every brush holding the start is still
// met, as each structure's bounds test lets through whatever contains it.
inline void TraceBrush(TraceWork& w, const Geometry& g, uint32_t index) {
    const BrushRec& b = g.brushes[index];
    ++w.stats.solidsTested;
    float f = 1.0f;
    const PlaneRec* plane = nullptr;
    const PlaneRec* planes = g.planes.data() + b.firstPlane;
    Clip clip;
    if (b.flags & kBrushFacet)
        clip = w.line ? ClipSolid<false, true>(w, planes, b.numLinePlanes, &f, &plane)
                      : ClipSolid<true, true>(w, planes, b.numPlanes, &f, &plane);
    else
        clip = w.line ? ClipSolid<false, false>(w, planes, b.numLinePlanes, &f, &plane)
                      : ClipSolid<true, false>(w, planes, b.numPlanes, &f, &plane);
    if (clip == Clip::Miss) return;
    if (clip == Clip::Hit) {
        if (f < w.fraction || (f == w.fraction && w.hit && index < w.hitBrush)) {
            w.fraction = f;
            w.hit = true;
            w.hitPlane = *plane;
            w.hitContents = b.contents;
            w.hitBrush = index;
        }
        return;
    }
    w.startSolid = true;
    if (index < w.solidBrush) {
        w.solidBrush = index;
        w.solidContents = b.contents;
    }
    if (clip == Clip::AllSolid) {
        w.allSolid = true;
        w.fraction = 0;
        if (index < w.allSolidBrush) {
            w.allSolidBrush = index;
            w.allSolidContents = b.contents;
        }
    }
}

inline bool BoundsTouchSweep(const TraceWork& w, const float mins[3], const float maxs[3]) {
    return mins[0] - w.padded[0] <= w.sweepMaxs[0] && maxs[0] + w.padded[0] >= w.sweepMins[0] &&
           mins[1] - w.padded[1] <= w.sweepMaxs[1] && maxs[1] + w.padded[1] >= w.sweepMins[1] &&
           mins[2] - w.padded[2] <= w.sweepMaxs[2] && maxs[2] + w.padded[2] >= w.sweepMins[2];
}

// Fraction of the move at which it enters the padded node bounds, or a value
// above the current fraction when it does not reach them in time.
inline float NodeEntry(const TraceWork& w, const BvhNode& n) {
    float tMin = 0.0f, tMax = w.fraction;
    for (int a = 0; a < 3; ++a) {
        const float t0 = (n.mins[a] - w.padded[a] - w.start[a]) * w.inverseDelta[a];
        const float t1 = (n.maxs[a] + w.padded[a] - w.start[a]) * w.inverseDelta[a];
        tMin = std::max(tMin, std::min(t0, t1));
        tMax = std::min(tMax, std::max(t0, t1));
    }
    return tMin <= tMax ? tMin : 2.0f;
}

void TraceTree(TraceWork& w, const Geometry& g, const std::vector<BvhNode>& nodes) {
    if (nodes.empty()) return;
    // The tree is at most ~70 levels deep (median splits past depth 40), and
    // a level pushes at most one node.
    struct Pending {
        uint32_t node;
        float entry;
    };
    Pending stack[256];
    int top = 0;
    if (NodeEntry(w, nodes[0]) > w.fraction) return;
    uint32_t current = 0;
    for (;;) {
        const BvhNode& n = nodes[current];
        ++w.stats.nodesVisited;
        bool descended = false;
        if (n.count != 0) {
            for (uint32_t i = n.firstOrRight; i < n.firstOrRight + n.count; ++i) {
                const BrushRec& b = g.brushes[i];
                if (!(b.contents & w.mask) || !BoundsTouchSweep(w, b.mins, b.maxs)) continue;
                TraceBrush(w, g, i);
            }
        } else {
            uint32_t nearChild = current + 1, farChild = n.firstOrRight;
            float nearEntry = NodeEntry(w, nodes[nearChild]);
            float farEntry = NodeEntry(w, nodes[farChild]);
            if (farEntry < nearEntry) {
                std::swap(nearChild, farChild);
                std::swap(nearEntry, farEntry);
            }
            if (nearEntry <= w.fraction) {
                if (farEntry <= w.fraction && top < 256) stack[top++] = {farChild, farEntry};
                current = nearChild;
                descended = true;
            }
        }
        if (descended) continue;
        for (;;) {
            if (top == 0) return;
            const Pending p = stack[--top];
            if (p.entry <= w.fraction) {
                current = p.node;
                break;
            }
        }
    }
}

// Short moves: the padded bounds of the whole sweep are small, and a plain
// overlap test against them rejects nodes with a few compares and no
// division or ordering, which is cheaper than following the ray's entry
// fractions. Which order leaves are met in does not change the result (see
// the tie rule above).
void TraceTreeShort(TraceWork& w, const Geometry& g, const std::vector<BvhNode>& nodes) {
    if (nodes.empty()) return;
    uint32_t stack[256];
    int top = 0;
    uint32_t current = 0;
    for (;;) {
        const BvhNode& n = nodes[current];
        if (BoundsTouchSweep(w, n.mins, n.maxs)) {
            ++w.stats.nodesVisited;
            if (n.count == 0) {
                if (top < 256) stack[top++] = n.firstOrRight;
                current = current + 1;
                continue;
            }
            for (uint32_t i = n.firstOrRight; i < n.firstOrRight + n.count; ++i) {
                const BrushRec& b = g.brushes[i];
                if (!(b.contents & w.mask) || !BoundsTouchSweep(w, b.mins, b.maxs)) continue;
                TraceBrush(w, g, i);
            }
        }
        if (top == 0) return;
        current = stack[--top];
    }
}

void TraceColumn(TraceWork& w, const Geometry& g) {
    const ColumnGrid& grid = g.columns;
    if (grid.cellsX == 0) return;
    const float x = w.start[0], y = w.start[1];
    const float cx = (x - grid.originX) * grid.inverseCellSize;
    const float cy = (y - grid.originY) * grid.inverseCellSize;
    if (!(cx >= 0 && cy >= 0 && cx < static_cast<float>(grid.cellsX) && cy < static_cast<float>(grid.cellsY)))
        return;  // outside every indexed brush
    const std::size_t cell = static_cast<std::size_t>(static_cast<int>(cy)) * grid.cellsX + static_cast<int>(cx);
    const ColumnEntry* e = grid.entries.data() + grid.cellStart[cell];
    const ColumnEntry* last = grid.entries.data() + grid.cellStart[cell + 1];
    ++w.stats.nodesVisited;
    const float startZ = w.start[2], deltaZ = w.delta[2];
    if (deltaZ < 0) {
        for (; e != last; ++e) {
            // Tops come highest first, and a brush stops a downward line no
            // higher than its top + kClipEpsilon: below the current stop
            // nothing further in the list can do better.
            if (e->maxZ + kBoundsSlack < startZ + w.fraction * deltaZ) break;
            if (e->minZ - kBoundsSlack > startZ) continue;
            if (x < e->minX || x > e->maxX || y < e->minY || y > e->maxY) continue;
            if (!(g.brushes[e->brush].contents & w.mask)) continue;
            TraceBrush(w, g, e->brush);
        }
    } else {
        for (; e != last; ++e) {
            if (e->maxZ + kBoundsSlack < startZ) break;  // this and all after lie below the start
            if (e->minZ - kBoundsSlack > startZ + w.fraction * deltaZ) continue;
            if (x < e->minX || x > e->maxX || y < e->minY || y > e->maxY) continue;
            if (!(g.brushes[e->brush].contents & w.mask)) continue;
            TraceBrush(w, g, e->brush);
        }
    }
    return;
}

void TraceEntities(TraceWork& w, const Geometry& g, EntityFilter filter, void* context, bool cull) {
    for (std::size_t i = 0; i < g.entities.size() && !w.allSolid; ++i) {
        const EntityRec& ent = g.entities[i];
        if (!(ent.contents & w.mask)) continue;
        if (cull && !BoundsTouchSweep(w, ent.mins, ent.maxs)) continue;
        ++w.stats.solidsTested;
        const PlaneRec box[6] = {{1, 0, 0, ent.maxs[0]},  {-1, 0, 0, -ent.mins[0]}, {0, 1, 0, ent.maxs[1]},
                                 {0, -1, 0, -ent.mins[1]}, {0, 0, 1, ent.maxs[2]},  {0, 0, -1, -ent.mins[2]}};
        float f = 1.0f;
        const PlaneRec* plane = nullptr;
        const Clip clip = w.line ? ClipSolid<false, false>(w, box, 6, &f, &plane)
                                 : ClipSolid<true, false>(w, box, 6, &f, &plane);
        if (clip == Clip::Miss || (clip == Clip::Hit && !(f < w.fraction))) continue;
        // Ask only about entities that would change the result: the filter
        // may be a script callback.
        const int index = static_cast<int>(i);
        if (filter != nullptr && !filter(context, index, ent.group, w.mask)) continue;
        if (clip == Clip::Hit) {
            w.fraction = f;
            w.hit = true;
            w.hitPlane = *plane;
            w.hitContents = ent.contents;
            w.hitBrush = kNoBrush;
            w.hitEntity = index;
            continue;
        }
        if (!w.startSolid) {
            w.solidEntity = index;
            w.solidContents = ent.contents;
        }
        w.startSolid = true;
        if (clip == Clip::AllSolid) {  // ends the loop: the first such entity is reported
            w.allSolid = true;
            w.fraction = 0;
            w.allSolidEntity = index;
            w.allSolidContents = ent.contents;
        }
    }
}

bool Finite(const Vec3& v) {
    return std::fabs(v.x) <= kMaxTraceCoordinate && std::fabs(v.y) <= kMaxTraceCoordinate &&
           std::fabs(v.z) <= kMaxTraceCoordinate;  // false for NaN too
}

// Sets up the work record; false when the query is refused.
bool Prepare(const TraceQuery& q, TraceWork* w) {
    if (!Finite(q.start) || !Finite(q.end) || !Finite(q.mins) || !Finite(q.maxs)) return false;
    const float s[3] = {q.start.x, q.start.y, q.start.z};
    const float e[3] = {q.end.x, q.end.y, q.end.z};
    const float lo[3] = {q.mins.x, q.mins.y, q.mins.z};
    const float hi[3] = {q.maxs.x, q.maxs.y, q.maxs.z};
    w->mask = q.mask;
    w->line = true;
    for (int a = 0; a < 3; ++a) {
        const float centre = 0.5f * (lo[a] + hi[a]);
        w->extents[a] = 0.5f * std::fabs(hi[a] - lo[a]);
        if (w->extents[a] != 0) w->line = false;
        w->start[a] = s[a] + centre;
        w->end[a] = e[a] + centre;
        w->delta[a] = w->end[a] - w->start[a];
        w->padded[a] = w->extents[a] + kBoundsSlack;
        w->sweepMins[a] = std::min(w->start[a], w->end[a]);
        w->sweepMaxs[a] = std::max(w->start[a], w->end[a]);
        // A still axis gets a huge finite slope instead of infinity, so that
        // bounds tests never compute 0 * infinity.
        w->inverseDelta[a] = std::fabs(w->delta[a]) > 1e-20f ? 1.0f / w->delta[a] : 1e30f;
    }
    w->shortMove = true;
    for (int a = 0; a < 3; ++a)
        w->shortMove = w->shortMove && w->sweepMaxs[a] - w->sweepMins[a] + 2 * w->padded[a] <= kShortMove;
    return true;
}

void Finish(const TraceQuery& q, const TraceWork& w, TraceHit* out) {
    *out = TraceHit{};
    out->fraction = w.fraction;
    out->startSolid = w.startSolid;
    out->allSolid = w.allSolid;
    if (w.allSolid) {
        out->fraction = 0;
        out->contents = w.allSolidContents;
        out->entity = w.allSolidEntity;
        out->endPos = q.start;
        return;
    }
    if (w.hit) {
        out->normal = {w.hitPlane.nx, w.hitPlane.ny, w.hitPlane.nz};
        out->planeDist = w.hitPlane.dist;
        out->contents = w.hitContents;
        out->entity = w.hitEntity;
    } else if (w.startSolid) {
        out->contents = w.solidContents;
        out->entity = w.solidEntity;
    }
    const float f = out->fraction;
    out->endPos = {q.start.x + f * (q.end.x - q.start.x), q.start.y + f * (q.end.y - q.start.y),
                   q.start.z + f * (q.end.z - q.start.z)};
}

void Refuse(const TraceQuery& q, TraceHit* out) {
    *out = TraceHit{};
    out->fraction = 0;
    out->startSolid = true;
    out->allSolid = true;
    out->endPos = q.start;
}

}  // namespace

void TraceGeometry(const Geometry& g, const TraceQuery& q, EntityFilter filter, void* context, TraceHit* out,
                   TraceStats* stats) {
    TraceWork w;
    if (!Prepare(q, &w)) {
        Refuse(q, out);
        if (stats) *stats = TraceStats{};
        return;
    }
    if (q.mask != 0) {
        if (w.line && w.delta[0] == 0 && w.delta[1] == 0 && w.delta[2] != 0)
            TraceColumn(w, g);
        else if (w.shortMove)
            TraceTreeShort(w, g, g.nodes);
        else
            TraceTree(w, g, g.nodes);
        for (const TailLevel& level : g.tail) {
            if (w.shortMove)
                TraceTreeShort(w, g, level.nodes);
            else
                TraceTree(w, g, level.nodes);
        }
        for (uint32_t i = g.looseBrushes; i < g.brushes.size(); ++i) {
            ++w.stats.nodesVisited;
            const BrushRec& b = g.brushes[i];
            if ((b.contents & w.mask) && BoundsTouchSweep(w, b.mins, b.maxs)) TraceBrush(w, g, i);
        }
        TraceEntities(w, g, filter, context, true);
    }
    Finish(q, w, out);
    if (stats) *stats = w.stats;
}

void TraceGeometryReference(const Geometry& g, const TraceQuery& q, EntityFilter filter, void* context,
                            TraceHit* out) {
    TraceWork w;
    if (!Prepare(q, &w)) {
        Refuse(q, out);
        return;
    }
    for (uint32_t i = 0; i < g.brushes.size(); ++i)
        if (g.brushes[i].contents & w.mask) TraceBrush(w, g, i);
    TraceEntities(w, g, filter, context, false);
    Finish(q, w, out);
}

}  // namespace detail
}  // namespace qmcol
