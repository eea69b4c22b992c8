// Private half of the collision world: storage records, the brush builder,
// the acceleration structures and the map loader. Included only by
// host/collision/*.cpp.
//
// Storage. Everything a world holds lives in one Geometry: contiguous vectors
// of planes, brushes, tree nodes and column cells, plus the entity boxes and
// the map's entity list. A load builds a fresh Geometry and swaps it in; Clear
// swaps in an empty one, so a map's memory is given back whole.
//
// Acceleration. Brushes [0, indexedBrushes) are sorted in tree order and
// covered by a bounding volume tree and by a grid of vertical columns. Brushes
// added one by one afterwards (scripts building a world box by box) gather in
// tail levels, each a contiguous run with a tree of its own, sized like the
// digits of a binary counter, so that a trace walks a few small trees and at
// most kLooseBrushes loose brushes, while all rebuilds together cost
// O(n log n). A brush sits in exactly one leaf of one tree and a vertical line
// reads exactly one column, so no trace can meet a brush twice: there is no
// per-brush "already checked" stamp to keep, shared or otherwise.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collision.h"

namespace qmcol::detail {

/// Traces stop this far (wu) in front of the plane they hit, so that the next
/// trace from the end position starts clear of it instead of on it; a move
/// ending closer than this in front of a plane counts as touching it. 1/32 wu,
/// as the engine of the game the module runs in has it. There is no separate
/// tolerance for starts: a start on a face is inside (see trace.cpp).
constexpr float kClipEpsilon = 0.03125f;
/// Slack (wu) added to every bounds test so that the epsilon above and float
/// rounding can never let a bounds test reject a brush the exact test hits.
constexpr float kBoundsSlack = 1.0f;
/// Larger coordinates (wu) are refused as input to a trace.
constexpr float kMaxTraceCoordinate = 1e9f;
/// Brush corners must lie within this (wu) of the origin; a brush reaching
/// further counts as unbounded. Quake 3 maps stay well within +-65536.
constexpr double kMaxBrushCoordinate = 1048576.0;

struct PlaneRec {
    float nx, ny, nz, dist;
};

enum BrushFlags : uint16_t {
    /// A patch facet: a flat polygon hit from the front only (trace.cpp).
    kBrushFacet = 0x1,
    /// Made passable (World::SetModelPassable): contents is 0 and the bits
    /// below keep what it was, so the brush can be made solid again.
    kBrushPassable = 0x2,
    kBrushKeptSolid = 0x100,
    kBrushKeptPlayerClip = 0x200,
    kBrushKeptMonsterClip = 0x400,
};

/// Planes [firstPlane, firstPlane + numPlanes). The first numLinePlanes are
/// what a line needs: for a brush the faces and the axis-aligned bounds
/// planes, for a facet the surface, its back side (always second), the edge
/// planes and the bounds planes. The rest are bevels, which only box traces
/// need (they bound the box-expanded solid at edges).
struct BrushRec {
    float mins[3], maxs[3];
    uint32_t firstPlane;
    uint16_t numPlanes;
    uint16_t numLinePlanes;
    uint32_t contents;
    uint16_t flags;  // BrushFlags
    uint16_t model;  // the map model it belongs to: 0 the world (and every added brush), N the inline model "*N"
};

/// A map model's box where the map places it (its entity's origin added).
struct ModelRec {
    float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};
    bool passable = false;
};

/// Interior node: count == 0, children at index + 1 and `right`. Leaf: brushes
/// [first, first + count).
struct BvhNode {
    float mins[3];
    uint32_t firstOrRight;
    float maxs[3];
    uint32_t count;
};

/// A brush as a vertical line sees it: its bounds, copied here so that most
/// rejections never touch the brush record.
struct ColumnEntry {
    float minX, minY, maxX, maxY, minZ, maxZ;
    uint32_t brush;
};

/// Square cells over the xy bounds of the indexed brushes; each cell lists
/// the brushes whose xy bounds (plus slack) overlap it, highest top first.
struct ColumnGrid {
    float originX = 0, originY = 0;
    float cellSize = 1, inverseCellSize = 1;
    int cellsX = 0, cellsY = 0;
    std::vector<uint32_t> cellStart;  // cellsX * cellsY + 1 offsets into entries
    std::vector<ColumnEntry> entries;
};

struct EntityRec {
    float mins[3], maxs[3];
    int group;
    uint32_t contents;
};

/// A tree over the brushes [first, first + count) added since the main tree
/// was built.
struct TailLevel {
    uint32_t first = 0, count = 0;
    std::vector<BvhNode> nodes;
};

/// Brushes added one by one gather loose until there are this many; then
/// they become a tail level.
constexpr uint32_t kLooseBrushes = 16;

struct Geometry {
    std::vector<PlaneRec> planes;
    std::vector<BrushRec> brushes;
    uint32_t indexedBrushes = 0;  // [0, indexedBrushes): main tree and columns
    std::vector<BvhNode> nodes;
    std::vector<TailLevel> tail;  // in storage order, each no larger than the one before
    uint32_t looseBrushes = 0;    // [looseBrushes, size): in no structure, scanned one by one
    ColumnGrid columns;
    std::vector<EntityRec> entities;
    std::vector<MapEntity> mapEntities;
    std::vector<ModelRec> models;  // a loaded map's models by index; empty otherwise
};

/// Double-precision vectors for building solids (brush corners, patch facets).
struct DVec3 {
    double x, y, z;
};
inline DVec3 operator+(DVec3 a, DVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline DVec3 operator-(DVec3 a, DVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline DVec3 operator*(DVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(DVec3 a, DVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline DVec3 Cross(DVec3 a, DVec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Length(DVec3 a) { return std::sqrt(Dot(a, a)); }

struct PlaneD {
    double nx, ny, nz, dist;
};

enum class BrushStatus { Ok, NonFinite, Empty, Unbounded, TooComplex };

/// Turns half-spaces into a brush: normalises the planes, finds the corners,
/// drops the brush when it is empty or unbounded, computes its bounds, adds
/// the missing axis-aligned planes and the edge bevels, and appends the planes
/// (faces and bounds first) to `planes`. `out->contents` is left to the caller.
BrushStatus BuildBrush(const std::vector<PlaneD>& halfSpaces, std::vector<PlaneRec>* planes, BrushRec* out);

/// Turns a flat convex polygon (`count` >= 3 corners in order round it, on
/// one plane within a fraction of a unit) into a facet record hit from the
/// side `front` points to: the surface, the back side (the surface reversed,
/// kClipEpsilon behind it), an edge plane per side, the axis-aligned bounds
/// planes and the edge bevels. Empty when the polygon has no area.
BrushStatus BuildFacet(const DVec3* corners, int count, DVec3 front, std::vector<PlaneRec>* planes, BrushRec* out);

/// Trace over a geometry: main tree or column, tail trees, loose brushes,
/// then entities. `stats` may be null.
void TraceGeometry(const Geometry& geometry, const TraceQuery& query, EntityFilter filter, void* context,
                   TraceHit* out, TraceStats* stats);
/// The same clipping over every brush and entity in storage order.
void TraceGeometryReference(const Geometry& geometry, const TraceQuery& query, EntityFilter filter, void* context,
                            TraceHit* out);

/// Appends a brush built from `halfSpaces` with `contents`; the status says
/// why nothing was added.
BrushStatus AppendBrush(const std::vector<PlaneD>& halfSpaces, uint32_t contents, Geometry* geometry);
/// Appends a facet built by BuildFacet with `contents`.
BrushStatus AppendFacet(const DVec3* corners, int count, DVec3 front, uint32_t contents, Geometry* geometry);

/// Sorts the brushes in tree order and builds the tree and the column grid
/// over all of them.
void BuildAcceleration(Geometry* geometry);
/// After brushes were appended: files the loose ones into tail levels, and
/// rebuilds everything when the tail outgrows the main tree.
void UpdateAcceleration(Geometry* geometry);

/// Parses a Quake 3 map image into `geometry` (brushes appended, acceleration
/// not built). False with a message starting with `name` on bad input.
bool ReadQuake3Map(const uint8_t* data, std::size_t size, const std::string& name, Geometry* geometry,
                   std::string* error);

/// One patch surface: the control grid of width x height points (both odd,
/// at least 3), row-major; `normals` as many as points (may be zero vectors).
struct PatchGrid {
    int width = 0, height = 0;
    std::vector<Vec3> points;
    std::vector<Vec3> normals;
};

/// Subdivides a patch as the engine does (bsp_patch.cpp) and appends its
/// facets to `geometry` with `contents`. Returns the number of facets added.
std::size_t AddPatchBrushes(const PatchGrid& patch, uint32_t contents, Geometry* geometry);

/// Parses the entity lump text (not NUL-terminated). False with a message on
/// broken syntax.
bool ParseEntityText(const char* text, std::size_t length, std::vector<MapEntity>* entities, std::string* error);

/// Reads a whole file, refusing one larger than `sizeLimit`.
bool ReadWholeFile(const std::string& path, std::size_t sizeLimit, std::vector<uint8_t>* bytes, std::string* error);
/// Reads `member` from a zip archive with libzip, refusing one larger than
/// `sizeLimit`.
bool ReadArchiveMember(const std::string& archive, const std::string& member, std::size_t sizeLimit,
                       std::vector<uint8_t>* bytes, std::string* error);

/// Largest map image accepted.
constexpr std::size_t kMaxMapBytes = std::size_t{256} << 20;

}  // namespace qmcol::detail
