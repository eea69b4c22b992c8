// Grid files: encoding, the write through a temporary name, parsing and
// installing. The model is in grid_file.h.
#include "persistence/grid_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "engine/interfaces.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"

namespace {

// Number of `recordBytes`-byte records of which at least one byte lies in
// the `remaining` bytes: a partial last record still counts.
std::size_t RecordsStarting(std::size_t remaining, std::size_t recordBytes) {
    return (remaining + recordBytes - 1) / recordBytes;
}

// A name as the file system sees it is a C string: one holding a NUL would
// reach it cut short, so a file of another name would be written or read.
bool UsableName(const char* name, std::size_t length) {
    return name && length > 0 && std::memchr(name, '\0', length) == nullptr;
}

// How many nodes (or link records) ahead of the one being handled its
// memory is fetched: an access that misses the cache takes about 100 ns and
// the work per node is 10-20 ns, so a handful ahead are fetched in time. On
// the 10^6-node benchmark grid 4, 8 and 16 measured alike (within noise).
constexpr std::size_t kPrefetchAhead = 8;

// The cache lines of a node record that the encoding reads: position,
// links, normal and id.
void PrefetchRecord(const Node* node) {
    __builtin_prefetch(&node->pos);
    __builtin_prefetch(&node->connections);
    __builtin_prefetch(&node->normal);
}

// The little-endian int32 at `p` (for looking ahead without moving the read position).
int32_t DecodeInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

bool IsDirectionNumber(int32_t d) { return d >= 0 && d < NUM_DIRECTIONS_MAX; }

// Candidates for the k-d insertion of a loaded node: the items of its linked
// neighbours already in the tree. A file saved from a generation lists
// the nodes depth first and links every node to the one it was reached from,
// which comes earlier, so the node's place in the tree is nearly always just
// below one of these and the walk from the root is spared.
struct LinkedNeighbours {
    const Node* node;
    int32_t inserted;  // items in the tree so far: ids 0..inserted-1

    static bool Next(void* context, int i, int32_t* item) {
        const auto* self = static_cast<const LinkedNeighbours*>(context);
        if (i >= NUM_DIRECTIONS_MAX) return false;
        // Loaded nodes link only to loaded nodes, whose id is -1 until they
        // are appended: an id below the count is one already inserted.
        const Node* near = self->node->connections[i];
        *item = near && near->id >= 0 && near->id < self->inserted ? near->id : -1;
        return true;
    }
};

}  // namespace

void GridFileContents::Release() {
    nodes.Purge();
    pool.Release();
}

bool GridFileEncode(const Nav* nav, ByteBuffer* out, GrowableArray<GridFileForeignTarget>* foreign) {
    const int numDirections = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
    const std::size_t count = nav->nodes.Count();
    if (count > static_cast<std::size_t>(INT32_MAX)) return false;
    // Every value is appended even after a failed one (memory ran out), so
    // no branch sits in the loops; the result tells.
    bool ok = true;
    auto putInt = [&](int32_t value) { ok = out->AppendInt32(value) && ok; };
    auto putFloat = [&](float value) { ok = out->AppendFloat32(value) && ok; };
    putInt(static_cast<int32_t>(count));
    std::size_t links = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kPrefetchAhead < count) PrefetchRecord(nav->nodes[i + kPrefetchAhead]);
        const Node* node = nav->nodes[i];
        putFloat(node->pos.x);
        putFloat(node->pos.y);
        putFloat(node->pos.z);
        putFloat(node->normal.x);
        putFloat(node->normal.y);
        putFloat(node->normal.z);
        for (int d = 0; d < numDirections; ++d) links += node->connections[d] != nullptr;
    }
    if (links > static_cast<std::size_t>(INT32_MAX)) return false;
    putInt(static_cast<int32_t>(links));
    for (std::size_t i = 0; i < count; ++i) {
        // A link's target is a node of its own, mostly far from the source
        // in memory (on a depth-first grid the one beside it is a column's
        // length away), and reading its home and id would wait on memory
        // for each link. The targets of a node a few ahead are fetched
        // meanwhile.
        if (i + 2 * kPrefetchAhead < count) __builtin_prefetch(&nav->nodes[i + 2 * kPrefetchAhead]->connections);
        if (i + kPrefetchAhead < count) {
            const Node* ahead = nav->nodes[i + kPrefetchAhead];
            for (int d = 0; d < numDirections; ++d)
                if (const Node* target = ahead->connections[d]) {
                    __builtin_prefetch(&target->home);
                    __builtin_prefetch(&target->id);
                }
        }
        const Node* node = nav->nodes[i];
        for (int d = 0; d < numDirections; ++d) {
            const Node* target = node->connections[d];
            if (!target) continue;
            // The target's id as it stands, also for a target outside this
            // Nav: the layout has no way to say "elsewhere", and the reader
            // skips ids that name no node of the file. Such a target's id is
            // guarded by the lock of its own home, read later.
            putInt(d);
            putInt(node->id);
            if (foreign && target->home != nav) {
                foreign->AddToTail({out->Size(), target});
                putInt(-1);
            } else {
                putInt(target->id);
            }
        }
    }
    return ok;
}

void GridFileFillForeignTargets(const GrowableArray<GridFileForeignTarget>& foreign, ByteBuffer* out) {
    for (const GridFileForeignTarget& entry : foreign) {
        int32_t id;
        {
            NavLock lock(entry.target->home);
            id = entry.target->id;
        }
        out->SetInt32At(entry.offset, id);
    }
}

GridFileStatus GridFileWrite(IFileSystem* fileSystem, const char* name, const ByteBuffer& bytes) {
    if (!name || !*name) return GRID_FILE_BAD_NAME;
    if (!fileSystem) return GRID_FILE_OPEN_FAILED;
    if (bytes.Size() > static_cast<std::size_t>(INT_MAX)) return GRID_FILE_TOO_LARGE;
    const std::string temporary = std::string(name) + kGridFileTempSuffix;
    // "wb" and no path id: the default write location, as every server saves.
    FileHandle file = fileSystem->OpenFile(temporary.c_str(), "wb", nullptr);
    if (!file) return GRID_FILE_OPEN_FAILED;
    const int size = static_cast<int>(bytes.Size());
    const int written = fileSystem->WriteToFile(bytes.Data(), size, file);
    fileSystem->CloseFile(file);
    if (written != size) {
        fileSystem->RemoveFile(temporary.c_str(), nullptr);
        return GRID_FILE_SHORT_WRITE;
    }
    if (!fileSystem->RenameFile(temporary.c_str(), name, nullptr)) {
        fileSystem->RemoveFile(temporary.c_str(), nullptr);
        return GRID_FILE_RENAME_FAILED;
    }
    return GRID_FILE_OK;
}

void GridFileParse(ByteBuffer& bytes, GridFileContents* out) {
    bytes.SeekToStart();
    out->statedNodes = bytes.ReadInt32();
    std::size_t count = out->statedNodes > 0 ? static_cast<std::size_t>(out->statedNodes) : 0;
    count = std::min(count, RecordsStarting(bytes.Remaining(), kGridFileNodeBytes));
    out->nodes.EnsureCapacity(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float px = bytes.ReadFloat32();
        const float py = bytes.ReadFloat32();
        const float pz = bytes.ReadFloat32();
        const float nx = bytes.ReadFloat32();
        const float ny = bytes.ReadFloat32();
        const float nz = bytes.ReadFloat32();
        out->nodes.AddToTail(ConstructNode(out->pool, Vector(px, py, pz), Vector(nx, ny, nz), nullptr));
    }

    out->statedLinks = bytes.ReadInt32();
    const std::size_t stated = out->statedLinks > 0 ? static_cast<std::size_t>(out->statedLinks) : 0;
    const std::size_t present = std::min(stated, RecordsStarting(bytes.Remaining(), kGridFileLinkBytes));
    // Records wholly past the end read as (0, 0, 0), all alike: one stands
    // for them all.
    const std::size_t records = present < stated ? present + 1 : present;
    const auto limit = static_cast<int64_t>(count);
    for (std::size_t i = 0; i < records; ++i) {
        // The node a record a few ahead writes to, fetched meanwhile: loaded
        // nodes were made long before their links are read back.
        const std::size_t ahead = bytes.ReadPosition() + kPrefetchAhead * kGridFileLinkBytes + 4;
        if (ahead + 4 <= bytes.Size()) {
            const int32_t source = DecodeInt32(bytes.Data() + ahead);
            if (source >= 0 && source < limit) __builtin_prefetch(&out->nodes[static_cast<std::size_t>(source)]->connections);
        }
        const int32_t direction = bytes.ReadInt32();
        const int32_t source = bytes.ReadInt32();
        const int32_t target = bytes.ReadInt32();
        if (!IsDirectionNumber(direction) || source < 0 || source >= limit || target < 0 || target >= limit) {
            ++out->linksSkipped;
            continue;
        }
        // Only this one slot: the link back, if any, has its own record.
        out->nodes[static_cast<std::size_t>(source)]->connections[direction] =
            out->nodes[static_cast<std::size_t>(target)];
        ++out->linksApplied;
    }
}

void GridFileInstall(Nav* nav, GridFileContents* contents) {
    ClearNodes(nav);
    KdClear(nav->kdTree);
    const std::size_t count = contents->nodes.Count();
    nav->nodes.EnsureCapacity(count);
    nav->nodePool.Adopt(contents->pool);
    for (std::size_t i = 0; i < count; ++i) {
        Node* node = contents->nodes[i];
        AppendNode(nav, node);
        LinkedNeighbours linked{node, static_cast<int32_t>(i)};
        KdInsertNear(nav->kdTree, node->pos.x, node->pos.y, node->pos.z, node, &LinkedNeighbours::Next, &linked);
    }
    // The records belong to the Nav now: drop them from the contents
    // without freeing.
    contents->nodes.Purge();
    nav->generated = true;
}

GridFileStatus SaveGrid(Nav* nav, const char* name, std::size_t nameLength) {
    if (!UsableName(name, nameLength)) return GRID_FILE_BAD_NAME;
    ByteBuffer bytes;
    GrowableArray<GridFileForeignTarget> foreign;
    IFileSystem* fileSystem;
    {
        NavLock lock(nav);
        if (nav->generating) return GRID_FILE_GENERATING;
        if (!GridFileEncode(nav, &bytes, &foreign)) return GRID_FILE_OUT_OF_MEMORY;
        fileSystem = nav->fileSystem;
    }
    // Links into other Navs (made with ConnectTo across grids) are rare;
    // their targets' ids are taken under their own locks, one at a time, so
    // no two locks are held at once.
    GridFileFillForeignTargets(foreign, &bytes);
    return GridFileWrite(fileSystem, name, bytes);
}

GridFileStatus LoadGrid(Nav* nav, const char* name, std::size_t nameLength) {
    if (!UsableName(name, nameLength)) return GRID_FILE_BAD_NAME;
    IFileSystem* fileSystem;
    {
        NavLock lock(nav);
        if (nav->generating) return GRID_FILE_GENERATING;
        fileSystem = nav->fileSystem;
    }
    if (!fileSystem) return GRID_FILE_READ_FAILED;
    ByteBuffer bytes;
    // Whole file (0 bytes = no limit) from its first byte, through "MOD".
    if (!fileSystem->ReadFileToBuffer(name, "MOD", bytes, 0, 0, nullptr)) return GRID_FILE_READ_FAILED;
    GridFileContents contents;
    GridFileParse(bytes, &contents);
    bytes.Purge();
    NavLock lock(nav);
    // Only the script thread starts a generation run, so none began while
    // the file was read; the check stays for callers on other threads.
    if (nav->generating) return GRID_FILE_GENERATING;
    GridFileInstall(nav, &contents);
    return GRID_FILE_OK;
}
