// Engine interfaces as the module sees them: the interface factory, the engine
// server (clock), the engine trace service and the file system. A host offers
// them through the exported "CreateInterface" of its libraries.
#pragma once

#include <cstdint>

#include "engine/trace.h"

class ByteBuffer;

/// The engine's factory: an interface of that version, or null. When
/// `returnCode` is given it receives 0 on success, 1 on failure.
using InterfaceFactory = void* (*)(const char* version, int* returnCode);

constexpr const char* VENGINESERVER_GMOD_VERSION = "VEngineServerGMod021";
constexpr const char* VENGINESERVER_VERSION = "VEngineServer021";
constexpr const char* ENGINETRACE_SERVER_VERSION = "EngineTraceServer003";
constexpr const char* ENGINETRACE_CLIENT_VERSION = "EngineTraceClient003";
constexpr const char* FILESYSTEM_VERSION = "VFileSystem019";

/// Engine server: only the clock is used.
class IVEngineServer {
public:
    /// Seconds since the engine started.
    virtual float EngineTime() = 0;

protected:
    ~IVEngineServer() = default;
};

/// The collision side of an entity, as the trace service exposes it.
class ICollideable {
public:
    /// The entity's collision classification (group).
    virtual int GetCollisionGroup() const = 0;

protected:
    ~ICollideable() = default;
};

/// Collision groups are the engine's to define; the module relies on one: an
/// entity of this group does not block the walkers it plans for, so its trace
/// filter lets traces pass it. The stand-in server gives the number no other
/// meaning: it keeps the group a map or script gives an entity
/// (world.AddEntity), hands it to the filter, and its own script traces
/// (util.Trace*) apply the same rule, so a script sees what the module sees.
constexpr int COLLISION_GROUP_NONBLOCKING = 5;

/// True when an entity of collision `group` may stop a trace.
constexpr bool CollisionGroupBlocks(int group) { return group != COLLISION_GROUP_NONBLOCKING; }

/// An entity as the trace service hands it to filters.
class IHandleEntity {
protected:
    ~IHandleEntity() = default;
};

/// Consulted by the trace service for every entity a trace meets.
class ITraceFilter {
public:
    /// True when the trace may hit this entity.
    virtual bool DecideHit(IHandleEntity* entity, int contentsMask) = 0;
    /// 0: the trace considers the world and entities.
    virtual int TraceKind() const = 0;

protected:
    ~ITraceFilter() = default;
};

/// Base filter: considers everything.
class CTraceFilter : public ITraceFilter {
public:
    int TraceKind() const override { return 0; }

protected:
    ~CTraceFilter() = default;
};

/// The engine trace service. Thread-safe: traces may be cast from many threads.
class IEngineTrace {
public:
    /// Casts `ray` against everything whose contents share a bit with `mask`,
    /// asking `filter` about each entity; fills `result`.
    virtual void CastRay(const TraceRayDesc& ray, uint32_t mask, ITraceFilter* filter,
                         TraceResult* result) = 0;
    /// The collision interface of an entity met by a trace.
    virtual ICollideable* GetCollideable(IHandleEntity* entity) = 0;

protected:
    ~IEngineTrace() = default;
};

using FileHandle = void*;

/// The engine file system. Main thread only.
class IFileSystem {
public:
    /// Opens `name` with fopen-style `options`; null when it cannot be opened.
    /// `pathId` null means the default write location.
    virtual FileHandle OpenFile(const char* name, const char* options, const char* pathId) = 0;
    /// Writes `size` bytes; returns the count written.
    virtual int WriteToFile(const void* data, int size, FileHandle handle) = 0;
    virtual void CloseFile(FileHandle handle) = 0;
    /// Appends the file's bytes (from `startByte`, at most `maxBytes`, 0 for
    /// all) to `buffer`. True when the file was read. `allocator` is unused.
    virtual bool ReadFileToBuffer(const char* name, const char* pathId, ByteBuffer& buffer,
                                  int maxBytes, int startByte, void* allocator) = 0;
    /// Renames `oldName` to `newName`, replacing a file of that name in one
    /// step (a reader sees the old file or the new one, never a mix). Both
    /// names are in `pathId`'s location (null: the default write location).
    /// False when either name is refused or the rename fails; nothing changes then.
    virtual bool RenameFile(const char* oldName, const char* newName, const char* pathId) = 0;
    /// Deletes `name` in `pathId`'s location (null: the default write location).
    virtual void RemoveFile(const char* name, const char* pathId) = 0;

protected:
    ~IFileSystem() = default;
};
