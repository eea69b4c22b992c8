// The stand-in engine's collision world: convex brushes and box entities,
// traced by swept axis-aligned boxes (a line is a box of zero size). This is
// the public half; collision_local.h is private to host/collision.
//
// Model. A brush is a convex solid: the intersection of the half-spaces
// normal . p <= dist of its planes, with contents bits. A start on a face is
// inside the brush, as in a game engine. A loaded map's curved patches are
// flat facets instead, hit from their front only and never holding a start.
// An entity is an axis-aligned box with contents bits and a collision group;
// traces ask the caller's filter about each entity they meet. World
// coordinates are world units, z up, single precision at the interface.
//
// Threads. Traces are const and re-entrant: any number of threads may trace
// at once. Changes (Add*, Clear, Load*) may be made while they do, from one
// thread at a time: a change waits for the traces under way and holds new
// ones back until it is done, so a trace sees the world before or after it,
// never half-changed. MapEntities is for the changing thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qmcol {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

/// Contents bits as the engine's masks count them.
enum Contents : uint32_t {
    CONTENTS_SOLID = 0x1,
    CONTENTS_PLAYERCLIP = 0x10000,
    CONTENTS_MONSTERCLIP = 0x20000,
};

struct Plane {
    Vec3 normal;  ///< unit normal pointing out of the solid
    float dist;   ///< inside where normal . p <= dist
};

/// One trace: the box [mins, maxs] around the moving point, swept from start
/// to end. mins == maxs == 0 is a line trace.
struct TraceQuery {
    Vec3 start, end;
    Vec3 mins, maxs;
    uint32_t mask = 0;
};

struct TraceHit {
    float fraction = 1.0f;  ///< exactly 1.0 when nothing was touched
    Vec3 endPos;            ///< start + fraction * (end - start)
    Vec3 normal;            ///< plane normal hit; zero when nothing was hit
    float planeDist = 0.0f;
    bool startSolid = false;  ///< the start lies inside a considered solid
    bool allSolid = false;    ///< the whole move lies inside solid
    uint32_t contents = 0;    ///< contents of what was hit
    int entity = -1;          ///< entity index hit, -1 for the world or nothing
};

/// What one trace looked at, for tests and tuning: acceleration nodes opened
/// (tree nodes, column cells, and brushes outside every structure, each
/// looked at on its own) and solids (brushes and entities) clipped against.
struct TraceStats {
    int nodesVisited = 0;
    int solidsTested = 0;
};

/// Asked for each entity a trace meets whose contents share a bit with the
/// mask; true lets the trace hit it. `context` is passed through.
using EntityFilter = bool (*)(void* context, int entityIndex, int collisionGroup, uint32_t mask);

/// A map entity from a BSP entity lump: class name and key/value pairs.
struct MapEntity {
    std::string className;
    Vec3 origin;
    std::vector<std::pair<std::string, std::string>> keyValues;
};

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    /// Adds a solid axis-aligned box.
    void AddBox(const Vec3& mins, const Vec3& maxs, uint32_t contents = CONTENTS_SOLID);
    /// Adds a convex brush; false (nothing added) when the planes enclose no
    /// bounded volume or a value is not finite.
    bool AddBrush(const std::vector<Plane>& planes, uint32_t contents = CONTENTS_SOLID);
    /// Adds a box entity; returns its index.
    int AddEntity(const Vec3& mins, const Vec3& maxs, int collisionGroup,
                  uint32_t contents = CONTENTS_SOLID);
    /// Adds a map entity (what ents.FindByClass lists); it does not collide.
    void AddMapEntity(MapEntity entity);
    /// Adds an inline model that is one axis-aligned box, as a map's brush
    /// entity has: solid (a door, a lift) or only a volume (a trigger).
    /// Returns its number N, for the entity's "model" key "*N"; 0 (nothing
    /// added) when the box is not finite or there are 65535 models already.
    int AddModelBox(const Vec3& mins, const Vec3& maxs, bool solid);
    /// Removes everything, map entities included.
    void Clear();
    /// Replaces the world with a map: a Quake 3 .bsp file, an
    /// "ARCHIVE.pk3:maps/NAME.bsp" member, or a world script is not handled
    /// here (the host runs those). The world gets the static brushes, the
    /// patches and the inline models at their compiled position, except the
    /// models of "trigger_*" entities, which never block. On failure returns
    /// false, sets `error` to a message naming the file and what is wrong, and
    /// leaves the world empty.
    bool Load(const std::string& path, std::string* error);
    /// Like Load, from a .bsp image already in memory (not copied, not kept).
    /// `name` only labels error messages. Never reads outside [data, data+size).
    bool LoadFromMemory(const void* data, std::size_t size, const std::string& name, std::string* error);
    /// Builds the embedded default arena (floor, stairs, ramp, steep slope,
    /// walls, doorway, table, shelf, pillar, gap, a group-5 entity, four
    /// spawn points).
    void LoadDefaultArena();

    /// Traces `query`; `filter` may be null (every entity hit).
    /// A query with a NaN, infinite or huge (|v| > 1e9 wu) start, end or box
    /// is refused the safe way: startSolid and allSolid set, fraction 0,
    /// endPos = start, normal zero, nothing hit (contents 0, entity -1).
    /// A box with mins above maxs on an axis is used with that axis sorted.
    void Trace(const TraceQuery& query, EntityFilter filter, void* filterContext, TraceHit* out) const;
    /// Trace, also counting the work done into `stats` (may be null).
    void Trace(const TraceQuery& query, EntityFilter filter, void* filterContext, TraceHit* out,
               TraceStats* stats) const;
    /// The slow truth Trace is tested against: the same clipping, applied to
    /// every brush and entity in turn with no acceleration structure. Gives
    /// the same fraction, flags, normal and hit as Trace.
    void TraceReference(const TraceQuery& query, EntityFilter filter, void* filterContext, TraceHit* out) const;

    /// A loaded map's models: 0 is the world, N (1..count-1) the inline
    /// model "*N" a brush entity names in its "model" key. 0 without a map.
    int ModelCount() const;
    /// The box of a model where the map places it (its entity's origin
    /// added): a door's or a lift's brushes, a trigger's volume. False (and
    /// nothing written) for no such model.
    bool ModelBounds(int model, Vec3* mins, Vec3* maxs) const;
    /// Makes the brushes and patches of inline model N passable for every
    /// trace (true) or solid again as loaded (false), as a door that stands
    /// open and closes again. False for the world model or no such model.
    /// A change of the world: nothing may trace meanwhile (see Threads).
    bool SetModelPassable(int model, bool passable);
    bool IsModelPassable(int model) const;

    int EntityCollisionGroup(int entityIndex) const;
    int EntityCount() const;
    /// The map entities; valid until the next change. The thread that makes
    /// the changes only.
    const std::vector<MapEntity>& MapEntities() const;
    std::size_t BrushCount() const;
    /// Bounds of every brush (entities not included); false when there are none.
    bool Bounds(Vec3* mins, Vec3* maxs) const;
    /// Bytes held by the loaded world.
    std::size_t MemoryBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmcol
