// Quake 3 maps (ident "IBSP", version 46) as collision worlds.
//
// File layout. A header of ident, version and 17 lump directory entries
// (offset, length; little-endian 32-bit), then the lumps. Collision needs
// the shaders (content flags), planes, models (which brushes and surfaces
// belong to the world and to each inline model "*N"), brushes, brush sides,
// draw vertices and surfaces (for curved patches), and the entity text.
//
// Trust. Nothing in the file is believed before it is checked: the header,
// every lump's range and record size, every count against a limit, and every
// index before it is followed. Fields are read one by one as little-endian
// values from the byte image, never by casting the image to a struct. The
// work is bounded too: brushes may share side ranges, so a small file could
// otherwise ask for the same huge brush a million times.
//
// Contents. Quake 3's solid, player-clip and monster-clip bits happen to be
// the engine's bits; every other content (water, lava, slime, fog, triggers,
// areaportals...) is not solid for movement, and a brush or patch left with
// no bit is dropped.
//
// Inline models. Brushes of models 1..n (doors, platforms, bobbing and
// rotating things) are kept as world brushes in their initial position: the
// map compiler stores a model relative to its entity's "origin" key, so an
// entity's origin moves the brushes and patches of the model it names.
// Models of trigger entities (class "trigger_..."; hurt, push, teleport and
// the like) are volumes the game only tests for overlap and never collides
// with, although their shaders usually say solid, so they are left out; the
// entities themselves stay in the entity list.
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "collision_local.h"

namespace qmcol::detail {
namespace {

enum Lump {
    kEntities,
    kShaders,
    kPlanes,
    kNodes,
    kLeafs,
    kLeafSurfaces,
    kLeafBrushes,
    kModels,
    kBrushes,
    kBrushSides,
    kDrawVerts,
    kDrawIndexes,
    kFogs,
    kSurfaces,
    kLightmaps,
    kLightGrid,
    kVisibility,
    kLumpCount
};

struct LumpInfo {
    const char* name;
    uint32_t recordSize;
    uint32_t maxRecords;  // generous multiples of what map compilers allow
};

constexpr LumpInfo kLumps[kLumpCount] = {
    {"entities", 1, 1u << 24},     {"shaders", 72, 1u << 16},       {"planes", 16, 1u << 21},
    {"nodes", 36, 1u << 21},       {"leafs", 48, 1u << 21},         {"leafsurfaces", 4, 1u << 22},
    {"leafbrushes", 4, 1u << 22},  {"models", 40, 1u << 16},        {"brushes", 12, 1u << 18},
    {"brushsides", 8, 1u << 22},   {"drawverts", 44, 1u << 23},     {"drawindexes", 4, 1u << 24},
    {"fogs", 72, 1u << 16},        {"surfaces", 104, 1u << 20},     {"lightmaps", 128 * 128 * 3, 1u << 12},
    {"lightgrid", 8, 1u << 24},    {"visibility", 1, 1u << 28},
};

constexpr std::size_t kHeaderBytes = 8 + kLumpCount * 8;
constexpr int kSurfacePatch = 2;
// Quake 3 patches have at most 32 control points a side; allow some more.
constexpr int kMaxPatchSide = 129;
// Brush building is quadratic in the side count: cap the total work.
constexpr uint64_t kMaxBrushWork = uint64_t{64} << 20;
// Facet brushes from patches, all patches together: a hundred times what
// the largest maps of the test archive make, and a bound on the memory a
// hostile file can ask for (about 100 MiB).
constexpr std::size_t kMaxPatchFacets = std::size_t{1} << 19;

constexpr uint32_t kQ3Solid = 0x1, kQ3PlayerClip = 0x10000, kQ3MonsterClip = 0x20000;

uint32_t EngineContents(uint32_t q3) {
    uint32_t c = 0;
    if (q3 & kQ3Solid) c |= CONTENTS_SOLID;
    if (q3 & kQ3PlayerClip) c |= CONTENTS_PLAYERCLIP;
    if (q3 & kQ3MonsterClip) c |= CONTENTS_MONSTERCLIP;
    return c;
}

int32_t I32(const uint8_t* p) {
    const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

float F32(const uint8_t* p) {
    const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

struct View {
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    uint32_t recordSize = 1;
    const uint8_t* Record(uint32_t i) const { return data + std::size_t{i} * recordSize; }
};

struct Reader {
    const uint8_t* data;
    std::size_t size;
    const std::string& name;
    std::string* error;
    View lumps[kLumpCount];

    bool Fail(const std::string& what) {
        *error = name + ": " + what;
        return false;
    }

    static std::string LumpLabel(int lump) { return "lump " + std::to_string(lump) + " (" + kLumps[lump].name + ")"; }

    bool ReadHeader() {
        if (size < kHeaderBytes)
            return Fail("file is " + std::to_string(size) + " bytes, too short for a map header (" +
                        std::to_string(kHeaderBytes) + ")");
        if (std::memcmp(data, "IBSP", 4) != 0) return Fail("not a Quake 3 map (ident is not \"IBSP\")");
        const int32_t version = I32(data + 4);
        if (version != 46)
            return Fail("map version " + std::to_string(version) + " is not supported (only version 46)");
        for (int l = 0; l < kLumpCount; ++l) {
            const int64_t offset = I32(data + 8 + l * 8);
            const int64_t length = I32(data + 12 + l * 8);
            if (offset < 0 || length < 0) return Fail(LumpLabel(l) + " has a negative offset or length");
            if (offset + length > static_cast<int64_t>(size))
                return Fail(LumpLabel(l) + " runs past the end of the file");
            if (length % kLumps[l].recordSize != 0)
                return Fail(LumpLabel(l) + " is " + std::to_string(length) + " bytes, not a multiple of its " +
                            std::to_string(kLumps[l].recordSize) + "-byte records");
            const int64_t count = length / kLumps[l].recordSize;
            if (count > kLumps[l].maxRecords)
                return Fail(LumpLabel(l) + " holds " + std::to_string(count) + " records, more than the " +
                            std::to_string(kLumps[l].maxRecords) + " a map may have");
            lumps[l] = {data + offset, static_cast<uint32_t>(count), kLumps[l].recordSize};
        }
        return true;
    }

    // [first, first + count) within [0, limit)?
    static bool InRange(int32_t first, int32_t count, uint32_t limit) {
        return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= limit;
    }
};

}  // namespace

bool ReadQuake3Map(const uint8_t* data, std::size_t size, const std::string& name, Geometry* g, std::string* error) {
    Reader r{data, size, name, error, {}};
    if (!r.ReadHeader()) return false;
    const View& shaders = r.lumps[kShaders];
    const View& planes = r.lumps[kPlanes];
    const View& models = r.lumps[kModels];
    const View& brushes = r.lumps[kBrushes];
    const View& sides = r.lumps[kBrushSides];
    const View& verts = r.lumps[kDrawVerts];
    const View& surfaces = r.lumps[kSurfaces];
    const View& indexes = r.lumps[kDrawIndexes];

    std::string why;
    if (!ParseEntityText(reinterpret_cast<const char*>(r.lumps[kEntities].data), r.lumps[kEntities].count,
                         &g->mapEntities, &why))
        return r.Fail("lump 0 (entities): " + why);
    if (models.count == 0) return r.Fail("lump 7 (models) is empty: a map needs its world model");

    // Placement of each model: the "origin" of the entity that names it;
    // and which models are triggers.
    std::vector<Vec3> modelOrigin(models.count, Vec3{});
    std::vector<char> modelIsTrigger(models.count, 0);
    for (const MapEntity& e : g->mapEntities) {
        for (const auto& [key, value] : e.keyValues) {
            if (key != "model" || value.size() < 2 || value[0] != '*') continue;
            char* end = nullptr;
            const long index = std::strtol(value.c_str() + 1, &end, 10);
            if (*end == '\0' && index > 0 && index < static_cast<long>(models.count)) {
                modelOrigin[static_cast<std::size_t>(index)] = e.origin;
                modelIsTrigger[static_cast<std::size_t>(index)] = e.className.rfind("trigger_", 0) == 0;
            }
        }
    }

    for (uint32_t i = 0; i < shaders.count; ++i) {
        const uint8_t* s = shaders.Record(i);
        if (std::memchr(s, '\0', 64) == nullptr)
            return r.Fail("shader " + std::to_string(i) + ": name is not terminated within 64 bytes");
    }
    for (uint32_t i = 0; i < planes.count; ++i) {
        const uint8_t* p = planes.Record(i);
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(F32(p + k * 4))) return r.Fail("plane " + std::to_string(i) + " is not finite");
    }

    // Every index first, so that building below cannot stop half way.
    std::vector<int32_t> brushModel(brushes.count, -1), surfaceModel(surfaces.count, -1);
    for (uint32_t m = 0; m < models.count; ++m) {
        const uint8_t* rec = models.Record(m);
        const int32_t firstSurface = I32(rec + 24), numSurfaces = I32(rec + 28);
        const int32_t firstBrush = I32(rec + 32), numBrushes = I32(rec + 36);
        if (!Reader::InRange(firstSurface, numSurfaces, surfaces.count))
            return r.Fail("model " + std::to_string(m) + ": surfaces " + std::to_string(firstSurface) + "+" +
                          std::to_string(numSurfaces) + " lie outside lump 13 (surfaces, " +
                          std::to_string(surfaces.count) + " records)");
        if (!Reader::InRange(firstBrush, numBrushes, brushes.count))
            return r.Fail("model " + std::to_string(m) + ": brushes " + std::to_string(firstBrush) + "+" +
                          std::to_string(numBrushes) + " lie outside lump 8 (brushes, " +
                          std::to_string(brushes.count) + " records)");
        ModelRec box;
        const Vec3 o = modelOrigin[m];
        const float offset[3] = {o.x, o.y, o.z};
        bool finite = true;
        for (int a = 0; a < 3; ++a) {
            box.mins[a] = F32(rec + 4 * a) + offset[a];
            box.maxs[a] = F32(rec + 12 + 4 * a) + offset[a];
            finite = finite && std::isfinite(box.mins[a]) && std::isfinite(box.maxs[a]) &&
                     std::fabs(box.mins[a]) < kMaxBrushCoordinate && std::fabs(box.maxs[a]) < kMaxBrushCoordinate;
        }
        // A garbled box is kept as an empty one at the origin: the model
        // still exists, it only has no extent to report.
        if (!finite) box = ModelRec{};
        for (int a = 0; a < 3; ++a)
            if (box.mins[a] > box.maxs[a]) std::swap(box.mins[a], box.maxs[a]);
        g->models.push_back(box);
        if (modelIsTrigger[m]) continue;  // never collides (see the top of this file)
        for (int32_t b = firstBrush; b < firstBrush + numBrushes; ++b)
            if (brushModel[b] < 0) brushModel[b] = static_cast<int32_t>(m);
        for (int32_t s = firstSurface; s < firstSurface + numSurfaces; ++s)
            if (surfaceModel[s] < 0) surfaceModel[s] = static_cast<int32_t>(m);
    }
    uint64_t work = 0;
    for (uint32_t b = 0; b < brushes.count; ++b) {
        const uint8_t* rec = brushes.Record(b);
        const int32_t firstSide = I32(rec), numSides = I32(rec + 4), shader = I32(rec + 8);
        const std::string label = "brush " + std::to_string(b);
        if (!Reader::InRange(firstSide, numSides, sides.count))
            return r.Fail(label + ": sides " + std::to_string(firstSide) + "+" + std::to_string(numSides) +
                          " lie outside lump 9 (brushsides, " + std::to_string(sides.count) + " records)");
        if (shader < 0 || static_cast<uint32_t>(shader) >= shaders.count)
            return r.Fail(label + ": shader " + std::to_string(shader) + " does not exist");
        if (numSides > 256) return r.Fail(label + " has " + std::to_string(numSides) + " sides (at most 256)");
        for (int32_t s = firstSide; s < firstSide + numSides; ++s) {
            const int32_t plane = I32(sides.Record(static_cast<uint32_t>(s)));
            if (plane < 0 || static_cast<uint32_t>(plane) >= planes.count)
                return r.Fail("brush side " + std::to_string(s) + ": plane " + std::to_string(plane) +
                              " does not exist");
        }
        if (brushModel[b] >= 0 && EngineContents(static_cast<uint32_t>(I32(shaders.Record(shader) + 68))) != 0)
            work += static_cast<uint64_t>(numSides) * static_cast<uint64_t>(numSides);
    }
    if (work > kMaxBrushWork) return r.Fail("brushes are too complex to build (more sides than any real map has)");
    for (uint32_t i = 0; i < sides.count; ++i) {
        const int32_t shader = I32(sides.Record(i) + 4);
        if (shader < -1 || shader >= static_cast<int32_t>(shaders.count))
            return r.Fail("brush side " + std::to_string(i) + ": shader " + std::to_string(shader) +
                          " does not exist");
    }
    std::size_t patchPieces = 0;
    for (uint32_t s = 0; s < surfaces.count; ++s) {
        const uint8_t* rec = surfaces.Record(s);
        const std::string label = "surface " + std::to_string(s);
        const int32_t shader = I32(rec), type = I32(rec + 8);
        const int32_t firstVert = I32(rec + 12), numVerts = I32(rec + 16);
        const int32_t firstIndex = I32(rec + 20), numIndexes = I32(rec + 24);
        if (shader < 0 || static_cast<uint32_t>(shader) >= shaders.count)
            return r.Fail(label + ": shader " + std::to_string(shader) + " does not exist");
        if (!Reader::InRange(firstVert, numVerts, verts.count))
            return r.Fail(label + ": vertices " + std::to_string(firstVert) + "+" + std::to_string(numVerts) +
                          " lie outside lump 10 (drawverts, " + std::to_string(verts.count) + " records)");
        if (!Reader::InRange(firstIndex, numIndexes, indexes.count))
            return r.Fail(label + ": indexes " + std::to_string(firstIndex) + "+" + std::to_string(numIndexes) +
                          " lie outside lump 11 (drawindexes, " + std::to_string(indexes.count) + " records)");
        if (type != kSurfacePatch) continue;
        const int32_t width = I32(rec + 96), height = I32(rec + 100);
        if (width < 3 || height < 3 || width > kMaxPatchSide || height > kMaxPatchSide || width % 2 == 0 ||
            height % 2 == 0)
            return r.Fail(label + ": patch of " + std::to_string(width) + "x" + std::to_string(height) +
                          " control points (each side must be odd, 3 to " + std::to_string(kMaxPatchSide) + ")");
        if (static_cast<int64_t>(width) * height != numVerts)
            return r.Fail(label + ": patch of " + std::to_string(width) + "x" + std::to_string(height) + " has " +
                          std::to_string(numVerts) + " vertices");
        patchPieces += static_cast<std::size_t>((width - 1) / 2) * ((height - 1) / 2);
    }
    // A rough early refusal: real pieces make a few facets each. The facet
    // count itself is checked as patches are built.
    if (patchPieces * 128 > kMaxPatchFacets * 4)
        return r.Fail("patches have " + std::to_string(patchPieces) + " pieces, more than a map may have");

    // Build. Brushes first, in file order, then patch facets.
    std::vector<PlaneD> halfSpaces;
    for (uint32_t b = 0; b < brushes.count; ++b) {
        if (brushModel[b] < 0) continue;  // no model uses it: not part of the world
        const uint8_t* rec = brushes.Record(b);
        const int32_t firstSide = I32(rec), numSides = I32(rec + 4), shader = I32(rec + 8);
        const uint32_t contents = EngineContents(static_cast<uint32_t>(I32(shaders.Record(shader) + 68)));
        if (contents == 0) continue;
        const Vec3 o = modelOrigin[static_cast<std::size_t>(brushModel[b])];
        halfSpaces.clear();
        for (int32_t s = firstSide; s < firstSide + numSides; ++s) {
            const uint8_t* p = planes.Record(static_cast<uint32_t>(I32(sides.Record(static_cast<uint32_t>(s)))));
            const double nx = F32(p), ny = F32(p + 4), nz = F32(p + 8), d = F32(p + 12);
            halfSpaces.push_back({nx, ny, nz, d + nx * o.x + ny * o.y + nz * o.z});
        }
        const BrushStatus status = AppendBrush(halfSpaces, contents, g);
        if (status == BrushStatus::TooComplex) return r.Fail("brush " + std::to_string(b) + " is too complex");
        if (status == BrushStatus::Ok) g->brushes.back().model = static_cast<uint16_t>(brushModel[b]);
        // Empty and unbounded brushes (slivers the compiler left) are skipped.
    }
    std::size_t facets = 0;
    PatchGrid patch;
    for (uint32_t s = 0; s < surfaces.count; ++s) {
        const uint8_t* rec = surfaces.Record(s);
        if (I32(rec + 8) != kSurfacePatch || surfaceModel[s] < 0) continue;
        const uint32_t contents = EngineContents(static_cast<uint32_t>(I32(shaders.Record(I32(rec)) + 68)));
        if (contents == 0) continue;
        const Vec3 o = modelOrigin[static_cast<std::size_t>(surfaceModel[s])];
        const int32_t firstVert = I32(rec + 12);
        patch.width = I32(rec + 96);
        patch.height = I32(rec + 100);
        patch.points.resize(static_cast<std::size_t>(patch.width) * patch.height);
        patch.normals.resize(patch.points.size());
        bool finite = true;
        for (std::size_t v = 0; v < patch.points.size(); ++v) {
            const uint8_t* vert = verts.Record(static_cast<uint32_t>(firstVert) + static_cast<uint32_t>(v));
            patch.points[v] = {F32(vert) + o.x, F32(vert + 4) + o.y, F32(vert + 8) + o.z};
            patch.normals[v] = {F32(vert + 28), F32(vert + 32), F32(vert + 36)};
            for (float c : {patch.points[v].x, patch.points[v].y, patch.points[v].z})
                finite = finite && std::isfinite(c) && std::fabs(c) < kMaxBrushCoordinate;
            if (!std::isfinite(patch.normals[v].x) || !std::isfinite(patch.normals[v].y) ||
                !std::isfinite(patch.normals[v].z))
                patch.normals[v] = {0, 0, 0};
        }
        if (!finite) return r.Fail("surface " + std::to_string(s) + ": patch vertex is not finite or out of range");
        const std::size_t firstFacet = g->brushes.size();
        facets += AddPatchBrushes(patch, contents, g);
        for (std::size_t f = firstFacet; f < g->brushes.size(); ++f)
            g->brushes[f].model = static_cast<uint16_t>(surfaceModel[s]);
        if (facets > kMaxPatchFacets) return r.Fail("patches make more than " + std::to_string(kMaxPatchFacets) + " facets");
    }
    return true;
}

}  // namespace qmcol::detail
