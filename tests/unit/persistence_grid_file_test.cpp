// Grid files: the bytes Save writes, what Load makes of any bytes (checked
// against a literal reading of the layout), what a failed save leaves behind,
// the refusals, the lock, and round trips of small and real-map grids.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_services.h"
#include "../support/engine_world.h"
#include "../support/heap_hooks.h"
#include "../support/refusing_allocator.h"
#include "engine/byte_buffer.h"
#include "engine/interfaces.h"
#include "filesystem/filesystem_host.h"
#include "filesystem/safe_path.h"
#include "generation/generation.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "graph/position_index.h"
#include "persistence/grid_file.h"

namespace {

constexpr const char* kMapArchive = QM_OPENARENA_MAPS;
const Vector kUp(0, 0, 1);

using Bytes = std::vector<uint8_t>;

// Little-endian words, spelled out byte by byte so the expectation does not
// lean on the buffer under test.
void PutWord(Bytes* out, uint32_t u) {
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(u >> shift));
}
void PutInt(Bytes* out, int32_t v) { PutWord(out, static_cast<uint32_t>(v)); }
void PutFloat(Bytes* out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutWord(out, u);
}

Bytes ToBytes(const ByteBuffer& buffer) { return Bytes(buffer.Data(), buffer.Data() + buffer.Size()); }

// ------------------------------------------------------------------ file systems

// A file system in memory with faults to order. Refuses the names the
// stand-in refuses.
class MemoryFileSystem final : public IFileSystem {
public:
    std::map<std::string, Bytes> files;
    bool failOpen = false;
    int shortBy = 0;     // bytes a write leaves out
    int fullWrites = 0;  // writes taken whole before `shortBy` applies
    bool failRename = false;
    std::function<void()> duringWrite;  // run inside each write
    int writes = 0;
    int failReadAt = -1;  // the read (0 = first) that fails
    int reads = 0;
    std::vector<std::string> opened, readPaths;

    FileHandle OpenFile(const char* name, const char* options, const char* pathId) override {
        std::string path;
        if (failOpen || pathId != nullptr || std::strcmp(options, "wb") != 0 || !qmfs::ResolveUnderRoot("", name, &path))
            return nullptr;
        opened.push_back(name);
        files[name].clear();
        return new std::string(name);
    }
    int WriteToFile(const void* data, int size, FileHandle handle) override {
        if (duringWrite) duringWrite();
        const int taken = writes++ < fullWrites ? size : std::max(0, size - shortBy);
        Bytes& file = files[*static_cast<std::string*>(handle)];
        file.insert(file.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + taken);
        return taken;
    }
    void CloseFile(FileHandle handle) override { delete static_cast<std::string*>(handle); }
    bool ReadFileToBuffer(const char* name, const char* pathId, ByteBuffer& buffer, int maxBytes, int startByte,
                          void*) override {
        readPaths.push_back(pathId ? pathId : "(none)");
        std::string path;
        auto it = files.find(name);
        if (reads++ == failReadAt || !qmfs::ResolveUnderRoot("", name, &path) || it == files.end() || maxBytes < 0 ||
            startByte < 0)
            return false;
        // From `startByte`, at most `maxBytes` (0: the rest), as the stand-in reads.
        const Bytes& file = it->second;
        const std::size_t from = std::min(file.size(), static_cast<std::size_t>(startByte));
        std::size_t size = file.size() - from;
        if (maxBytes > 0) size = std::min(size, static_cast<std::size_t>(maxBytes));
        return buffer.Put(file.data() + from, size);
    }
    bool RenameFile(const char* oldName, const char* newName, const char*) override {
        std::string path;
        auto it = files.find(oldName);
        if (failRename || it == files.end() || !qmfs::ResolveUnderRoot("", newName, &path)) return false;
        files[newName] = it->second;
        files.erase(oldName);
        return true;
    }
    void RemoveFile(const char* name, const char*) override { files.erase(name); }
};

// The stand-in's own file system library, rooted at a fresh folder.
class HostFileSystem {
public:
    HostFileSystem() {
        char folder[] = "/tmp/qm-gridfile-XXXXXX";
        root_ = mkdtemp(folder) ? folder : "";
        const char* bin = std::getenv("QM_BIN_DIR") ? std::getenv("QM_BIN_DIR") : "bin";
        library_ = dlopen((std::string(bin) + "/filesystem_steam.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) return;
        auto configure = reinterpret_cast<FileSystemConfigureFn>(dlsym(library_, QM_FILESYSTEM_CONFIGURE_SYMBOL));
        auto factory = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(library_, "CreateInterface"));
        if (!configure || !factory) return;
        FileSystemHostConfig config{root_.c_str(), true};
        configure(&config);
        fs_ = static_cast<IFileSystem*>(factory(FILESYSTEM_VERSION, nullptr));
    }
    ~HostFileSystem() {
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
    }
    IFileSystem* Get() const { return fs_; }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    Bytes Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const {
        struct stat info;
        return ::lstat(Path(name).c_str(), &info) == 0;
    }

private:
    std::string root_;
    void* library_ = nullptr;
    IFileSystem* fs_ = nullptr;
};

// ------------------------------------------------------------------ grids

struct Navs {
    std::vector<Nav*> navs;
    ~Navs() {
        for (Nav* nav : navs) FreeNav(nav);  // with the nodes loads dropped
    }
    Nav* Make(IFileSystem* fs, int32_t gridSize = 64, int directions = 4) {
        Nav* nav = ConstructNav(gridSize, TestServices());
        nav->fileSystem = fs;
        nav->numDirections = directions;
        nav->diagonal = directions == 8;
        navs.push_back(nav);
        return nav;
    }
};

void Link(Node* a, int direction, Node* b) { a->connections[direction] = b; }

// A side x side lattice linked both ways in the four straight directions and
// one way north-east, placed row by row.
void PlaceLattice(Nav* nav, int side) {
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            Node* n = AddNode(nav, Vector(64.f * x, 64.f * y, 0.25f * (x % 5)), Vector(0, 0.01f * (y % 3), 1), NORTH, nullptr);
            auto at = [&](int dx, int dy) { return nav->nodes[static_cast<std::size_t>((y + dy) * side + x + dx)]; };
            if (x > 0) {
                Link(n, WEST, at(-1, 0));
                Link(at(-1, 0), EAST, n);
            }
            if (y > 0) {
                Link(n, SOUTH, at(0, -1));
                Link(at(0, -1), NORTH, n);
            }
            if (x > 0 && y > 0) Link(at(-1, -1), NORTHEAST, n);
        }
}

// The side of the smallest lattice whose file, saved with four directions,
// takes `pieces` of Save's pieces at least (the last one partly).
int LatticeSideFor(std::size_t pieces) {
    int side = 1;
    auto bytes = [](std::size_t s) { return 8 + 24 * s * s + 12 * 4 * s * (s - 1); };
    while (bytes(static_cast<std::size_t>(side)) <= (pieces - 1) * kGridFileSavePieceBytes) ++side;
    return side;
}

// The node records of `nav`, spelled out.
void PutNodeRecords(Bytes* out, const Nav* nav) {
    for (const Node* n : nav->nodes)
        for (float v : {n->pos.x, n->pos.y, n->pos.z, n->normal.x, n->normal.y, n->normal.z}) PutFloat(out, v);
}

// The file of `nav` as the layout describes it, written out literally.
Bytes LiteralFile(const Nav* nav) {
    Bytes b;
    PutInt(&b, static_cast<int32_t>(nav->nodes.Count()));
    PutNodeRecords(&b, nav);
    Bytes links;
    int32_t count = 0;
    for (const Node* n : nav->nodes)
        for (int d = 0; d < nav->numDirections; ++d)
            if (const Node* target = n->connections[d]) {
                for (int32_t v : {d, n->id, target->id}) PutInt(&links, v);
                ++count;
            }
    PutInt(&b, count);
    b.insert(b.end(), links.begin(), links.end());
    return b;
}

// The 80-byte example: nodes at the origin and one step east, linked both ways.
Bytes TwoNodeFile() {
    Bytes b;
    PutInt(&b, 2);
    for (float v : {0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 64.f, 0.f, 0.f, 0.f, 0.f, 1.f}) PutFloat(&b, v);
    PutInt(&b, 2);
    for (int32_t v : std::initializer_list<int32_t>{EAST, 0, 1, WEST, 1, 0}) PutInt(&b, v);
    return b;
}

// What a node of a grid is, by ids.
struct NodeShot {
    float pos[3], normal[3];
    int32_t id;
    int32_t links[8];
    // Bitwise, so that a NaN read from a file equals itself.
    bool operator==(const NodeShot& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};
static_assert(sizeof(NodeShot) == 15 * 4, "no padding for the bitwise comparison");
std::ostream& operator<<(std::ostream& os, const NodeShot& s) {
    os << "#" << s.id << " (" << s.pos[0] << "," << s.pos[1] << "," << s.pos[2] << ") n(" << s.normal[0] << ","
       << s.normal[1] << "," << s.normal[2] << ") links";
    for (int32_t l : s.links) os << " " << l;
    return os;
}
template <typename Nodes>
std::vector<NodeShot> Snapshot(const Nodes& nodes, int directions = 8) {
    std::vector<NodeShot> shots;
    int32_t i = 0;
    for (const Node* n : nodes) {
        NodeShot s{{n->pos.x, n->pos.y, n->pos.z}, {n->normal.x, n->normal.y, n->normal.z}, i++, {}};
        for (int d = 0; d < 8; ++d) s.links[d] = d < directions && n->connections[d] ? n->connections[d]->id : -1;
        shots.push_back(s);
    }
    return shots;
}

// The layout read literally, as the format describes it: N, N records, L,
// L records and the end of the file, or nothing when the bytes are not that
// (a count below zero, a length other than 8 + 24 N + 12 L); invalid link
// records skipped. The slow truth for GridFileParse.
std::optional<std::vector<NodeShot>> LiteralRead(const Bytes& file) {
    std::size_t at = 0;
    auto word = [&]() -> uint32_t {
        const uint32_t u = file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<uint32_t>(file[at + 3]) << 24;
        at += 4;
        return u;
    };
    auto number = [&] { return static_cast<int32_t>(word()); };
    auto real = [&] {
        const uint32_t u = word();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    if (file.size() < 4) return std::nullopt;
    const int64_t n = number();
    if (n < 0 || static_cast<uint64_t>(file.size()) < 8 + 24 * static_cast<uint64_t>(n)) return std::nullopt;
    std::vector<NodeShot> nodes;
    for (int64_t i = 0; i < n; ++i) {
        NodeShot s{};
        for (float& v : s.pos) v = real();
        for (float& v : s.normal) v = real();
        s.id = static_cast<int32_t>(i);
        for (int32_t& l : s.links) l = -1;
        nodes.push_back(s);
    }
    const int64_t links = number();
    if (links < 0 || static_cast<uint64_t>(file.size()) != 8 + 24 * static_cast<uint64_t>(n) + 12 * static_cast<uint64_t>(links))
        return std::nullopt;
    for (int64_t k = 0; k < links; ++k) {
        const int32_t d = number(), source = number(), target = number();
        if (d >= 0 && d <= 7 && source >= 0 && source < n && target >= 0 && target < n)
            nodes[static_cast<std::size_t>(source)].links[d] = target;
    }
    return nodes;
}

std::vector<int32_t> Links(const NodeShot& s) { return std::vector<int32_t>(std::begin(s.links), std::end(s.links)); }

// The parse of `file`, or nothing when it refuses the bytes.
std::optional<std::vector<NodeShot>> Parsed(const Bytes& file, GridFileContents* contents) {
    ByteBuffer buffer;
    buffer.Put(file.data(), file.size());
    const Status status = GridFileParse(buffer, contents);
    EXPECT_TRUE(status == Status::kOk || status == Status::kMalformed) << StatusText(status);
    EXPECT_EQ(status == Status::kMalformed, !contents->refusal.empty());
    if (status != Status::kOk) return std::nullopt;
    for (std::size_t i = 0; i < contents->nodes.Count(); ++i) contents->nodes[i]->id = static_cast<int32_t>(i);
    return Snapshot(contents->nodes);
}

// The payload nearest to each of a few hundred points spread over `extent`.
std::vector<int32_t> NearestIds(Nav* nav, float extent, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-extent, extent);
    std::vector<int32_t> ids;
    for (int i = 0; i < 300; ++i) {
        const double point[3] = {coordinate(random), coordinate(random), coordinate(random) / 8};
        KdResult* result = KdNearest(nav->kdTree, point);
        ids.push_back(result && !KdResultEnd(result) ? static_cast<Node*>(KdResultPayload(result))->id : -1);
        KdFreeResult(result);
    }
    return ids;
}

// The tree holds exactly the node array, as inserted in id order.
void ExpectSpatialStructuresInSync(const Nav* nav) {
    ASSERT_EQ(KdSize(nav->kdTree), nav->nodes.Count());
    for (std::size_t i = 0; i < nav->nodes.Count(); ++i) {
        const Node* n = nav->nodes[i];
        EXPECT_EQ(n->id, static_cast<int32_t>(i));
        EXPECT_EQ(n->Owner(), nav);
        EXPECT_TRUE(KdItemIs(nav->kdTree, i, n, n->pos.x, n->pos.y, n->pos.z)) << i;
    }
    EXPECT_TRUE(nav->positionIndex->Validate());
}

// ------------------------------------------------------------------ writing

TEST(GridFileSave, AnEmptyNavIsEightZeroBytes) {
    MemoryFileSystem fs;
    Navs navs;
    Nav* nav = navs.Make(&fs);
    ASSERT_EQ(SaveGrid(nav, "empty.grid", 10), Status::kOk);
    EXPECT_EQ(fs.files["empty.grid"], Bytes(8, 0));
}

TEST(GridFileSave, TheTwoNodeExampleIsEightyBytesByteForByte) {
    MemoryFileSystem fs;
    Navs navs;
    Nav* nav = navs.Make(&fs);
    Node* a = AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    Node* b = AddNode(nav, Vector(64, 0, 0), kUp, NORTH, nullptr);
    Link(a, EAST, b);
    Link(b, WEST, a);
    ASSERT_EQ(SaveGrid(nav, "two.grid", 8), Status::kOk);
    const Bytes& file = fs.files["two.grid"];
    ASSERT_EQ(file.size(), 80u);
    EXPECT_EQ(file, TwoNodeFile());
    // The fields at the offsets the layout gives them.
    EXPECT_EQ(file[0], 2);
    EXPECT_EQ(file[52], 2);
    EXPECT_EQ(file[56], EAST);
    EXPECT_EQ(file[68], WEST);
    EXPECT_EQ(fs.opened, std::vector<std::string>{std::string("two.grid") + kGridFileTempSuffix});
    EXPECT_EQ(fs.files.size(), 1u) << "the temporary file is gone";
}

// Links are written below the saving Nav's direction count only; nodes made
// without a generation (a Nav that was never generated) save like any.
TEST(GridFileSave, WritesLinksBelowTheDirectionCountOnly) {
    struct Case {
        int directions;
        std::vector<int32_t> links;  // (d, source, target) in file order
    };
    for (const Case& c : {Case{4, {EAST, 0, 1, WEST, 1, 0}},
                          Case{8, {EAST, 0, 1, NORTHEAST, 0, 2, WEST, 1, 0, SOUTHWEST, 2, 0}}}) {
        SCOPED_TRACE(c.directions);
        MemoryFileSystem fs;
        Navs navs;
        Nav* nav = navs.Make(&fs, 64, c.directions);
        Node* a = AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
        Node* b = AddNode(nav, Vector(64, 0, 0), kUp, NORTH, nullptr);
        Node* ne = AddNode(nav, Vector(64, 64, 0), kUp, NORTH, nullptr);
        Link(a, EAST, b);
        Link(b, WEST, a);
        Link(a, NORTHEAST, ne);
        Link(ne, SOUTHWEST, a);
        ASSERT_FALSE(nav->generated);
        ByteBuffer buffer;
        ASSERT_TRUE(GridFileEncode(nav, &buffer));
        Bytes expected;
        PutInt(&expected, 3);
        PutNodeRecords(&expected, nav);
        PutInt(&expected, static_cast<int32_t>(c.links.size() / 3));
        for (int32_t v : c.links) PutInt(&expected, v);
        EXPECT_EQ(ToBytes(buffer), expected);
    }
}

// A link into another Nav is written with the target's id there (the
// layout cannot say more); loaded, it links to whatever node has that id in
// the file, or is skipped when none has.
TEST(GridFileSave, ALinkIntoAnotherNavIsWrittenWithTheTargetsId) {
    MemoryFileSystem fs;
    Navs navs;
    Nav* nav = navs.Make(&fs);
    Nav* other = navs.Make(&fs);
    Node* a = AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    Node* b = AddNode(nav, Vector(64, 0, 0), kUp, NORTH, nullptr);
    for (int i = 0; i < 6; ++i) AddNode(other, Vector(0, 64.f * i, 0), kUp, NORTH, nullptr);
    Link(a, NORTH, other->nodes[1]);
    Link(b, SOUTH, other->nodes[5]);
    ASSERT_EQ(SaveGrid(nav, "cross.grid", 10), Status::kOk);
    const Bytes& file = fs.files["cross.grid"];
    ASSERT_EQ(file.size(), 80u);
    Bytes links(file.begin() + 52, file.end());
    Bytes expected;
    for (int32_t v : std::initializer_list<int32_t>{2, NORTH, 0, 1, SOUTH, 1, 5}) PutInt(&expected, v);
    EXPECT_EQ(links, expected);
    GridFileContents contents;
    const auto parsed = Parsed(file, &contents);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0].links[NORTH], 1);
    EXPECT_EQ(contents.linksSkipped, 1u);
}

// A file larger than the pieces Save writes it in holds every record once
// and whole, in order, also a link into another Nav written in a later piece.
TEST(GridFileSave, AFileOfManyPiecesIsTheLayoutByteForByte) {
    for (int directions : {4, 8}) {
        SCOPED_TRACE(directions);
        MemoryFileSystem fs;
        Navs navs;
        Nav* nav = navs.Make(&fs, 64, directions);
        Nav* other = navs.Make(&fs);
        PlaceLattice(nav, LatticeSideFor(3));
        for (int i = 0; i < 3; ++i) AddNode(other, Vector(0, 64.f * i, 0), kUp, NORTH, nullptr);
        Link(nav->nodes[nav->nodes.Count() - 2], NORTH, other->nodes[2]);
        ASSERT_EQ(SaveGrid(nav, "many.grid", 9), Status::kOk);
        const Bytes& file = fs.files["many.grid"];
        EXPECT_GT(file.size(), 2 * kGridFileSavePieceBytes);
        EXPECT_GE(static_cast<std::size_t>(fs.writes), file.size() / kGridFileSavePieceBytes + 1);
        EXPECT_EQ(file, LiteralFile(nav));
        ByteBuffer whole;
        ASSERT_TRUE(GridFileEncode(nav, &whole));
        EXPECT_EQ(ToBytes(whole), file);
    }
}

// The links of a grid whose records do not lie in node order (nodes
// removed and the later ones renumbered, records freed and made again for
// new nodes, several blocks of the pool) and that point anywhere (far
// nodes of the same Nav, a removed node, nodes of another Nav) are written
// with their targets' ids as the layout says, piece by piece and whole.
TEST(GridFileSave, LinksOfRecordsOutOfOrderAreTheLayoutByteForByte) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        MemoryFileSystem fs;
        Navs navs;
        Nav* nav = navs.Make(&fs, 64, seed % 2 ? 8 : 4);
        Nav* other = navs.Make(&fs);
        for (int i = 0; i < 5; ++i) AddNode(other, Vector(0, 64.f * i, 0), kUp, NORTH, nullptr);
        PlaceLattice(nav, 30 + static_cast<int>(seed) * 7);
        auto any = [&](const Nav* in) {
            return in->nodes[std::uniform_int_distribution<std::size_t>(0, in->nodes.Count() - 1)(random)];
        };
        for (int k = 0; k < 40; ++k) RemoveNode(nav, any(nav));
        // One-way links to the removed nodes stay; cleared before their
        // records are freed (and made again below).
        for (Node* n : nav->nodes)
            for (Node*& target : n->connections)
                if (target && !IsCurrentNode(nav, target)) target = nullptr;
        FreeDroppedNodes(nav);
        for (int k = 0; k < 60; ++k) {
            const Vector at(64.f * static_cast<float>(1000 + k), 0, 0);
            Node* fresh = AddNode(nav, at, kUp, NORTH, nullptr);
            Link(fresh, EAST, any(nav));
            Link(any(nav), WEST, fresh);
        }
        for (int k = 0; k < 30; ++k) Link(any(nav), static_cast<int>(random() % 8), any(nav));
        for (int k = 0; k < 10; ++k) Link(any(nav), static_cast<int>(random() % 8), any(other));
        Node* removed = any(nav);
        RemoveNode(nav, removed);  // kept as a link target, its id as it was
        Link(any(nav), NORTH, removed);
        ASSERT_EQ(SaveGrid(nav, "order.grid", 10), Status::kOk);
        EXPECT_EQ(fs.files["order.grid"], LiteralFile(nav));
        ByteBuffer whole;
        ASSERT_TRUE(GridFileEncode(nav, &whole));
        EXPECT_EQ(ToBytes(whole), LiteralFile(nav));
    }
}

// Every way a save can fail reports it, leaves the file that had the name
// as it was, and leaves no temporary file behind.
TEST(GridFileSave, AFailedSaveReportsItAndKeepsTheOldFile) {
    enum Change { NONE, ADD_NODE, START_GENERATING };
    struct Case {
        const char* what;
        bool failOpen;
        int shortBy;
        int fullWrites;
        bool failRename;
        Change change;  // made to the grid during the second write
        Status status;
    };
    for (const Case& c : {Case{"open fails", true, 0, 0, false, NONE, Status::kOpenFailed},
                          Case{"one byte short", false, 1, 0, false, NONE, Status::kShortWrite},
                          Case{"nothing written", false, 1 << 20, 0, false, NONE, Status::kShortWrite},
                          Case{"a later piece one byte short", false, 1, 1, false, NONE, Status::kShortWrite},
                          Case{"the last piece not written", false, 1 << 20, 2, false, NONE, Status::kShortWrite},
                          Case{"rename fails", false, 0, 0, true, NONE, Status::kRenameFailed},
                          Case{"a node added between pieces", false, 0, 0, false, ADD_NODE, Status::kChanged},
                          Case{"a run started between pieces", false, 0, 0, false, START_GENERATING,
                               Status::kChanged}}) {
        SCOPED_TRACE(c.what);
        MemoryFileSystem fs;
        const Bytes old = {1, 2, 3};
        fs.files["grid"] = old;
        Navs navs;
        Nav* nav = navs.Make(&fs);
        PlaceLattice(nav, LatticeSideFor(3));
        fs.failOpen = c.failOpen;
        fs.shortBy = c.shortBy;
        fs.fullWrites = c.fullWrites;
        fs.failRename = c.failRename;
        fs.duringWrite = [&] {
            if (fs.writes != 1) return;
            if (c.change == ADD_NODE) AddNode(nav, Vector(-64, 0, 0), kUp, NORTH, nullptr);
            if (c.change == START_GENERATING) nav->generating = true;
        };
        EXPECT_EQ(SaveGrid(nav, "grid", 4), c.status);
        EXPECT_EQ(fs.files["grid"], old);
        EXPECT_EQ(fs.files.size(), 1u);
        if (c.fullWrites > 0) {
            EXPECT_EQ(fs.writes, c.fullWrites + 1) << "the save stopped at the short piece";
        }
        nav->generating = false;
    }
}

// The stand-in's own file system: a full disk (the temporary name made a
// link to /dev/full) is a short write; a folder in the target's place makes
// the rename fail; names leaving the root are refused. The good file stays.
TEST(GridFileSave, OnTheHostFileSystemAFailedSaveKeepsTheOldFile) {
    HostFileSystem host;
    ASSERT_NE(host.Get(), nullptr);
    Navs navs;
    Nav* nav = navs.Make(host.Get());
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    ASSERT_EQ(SaveGrid(nav, "good.grid", 9), Status::kOk);
    const Bytes good = host.Read("good.grid");
    ASSERT_EQ(good.size(), 32u);
    EXPECT_FALSE(host.Exists(std::string("good.grid") + kGridFileTempSuffix));

    AddNode(nav, Vector(64, 0, 0), kUp, NORTH, nullptr);
    const std::string temporary = std::string("good.grid") + kGridFileTempSuffix;
    {
        // A file size limit below the 56 bytes of the file: the write comes
        // up short (EFBIG, with the signal for it ignored), as on a full disk.
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit low = old;
        low.rlim_cur = 40;
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        const Status status = SaveGrid(nav, "good.grid", 9);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(status, Status::kShortWrite);
    }
    EXPECT_EQ(host.Read("good.grid"), good);
    EXPECT_FALSE(host.Exists(temporary));

    ASSERT_EQ(::mkdir(host.Path("folder.grid").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(host.Path("folder.grid/inside").c_str(), 0755), 0);
    EXPECT_EQ(SaveGrid(nav, "folder.grid", 11), Status::kRenameFailed);
    EXPECT_FALSE(host.Exists(std::string("folder.grid") + kGridFileTempSuffix));

    for (const char* name : {"/tmp/abs.grid", "../up.grid", "a/../../up.grid", "..", "a/.."}) {
        SCOPED_TRACE(name);
        EXPECT_NE(SaveGrid(nav, name, std::strlen(name)), Status::kOk);
        EXPECT_NE(LoadGrid(nav, name, std::strlen(name)), Status::kOk);
    }
    EXPECT_EQ(nav->nodes.Count(), 2u) << "no refused load touched the grid";

    ASSERT_EQ(SaveGrid(nav, "good.grid", 9), Status::kOk);
    EXPECT_EQ(host.Read("good.grid").size(), 56u);
}

// A temporary left by a save that was ended before its rename (the server
// was killed) is removed by the next save of the name: it does not stay
// behind, and a link in its place is not written through (the file it
// points to keeps its bytes).
TEST(GridFileSave, TheNextSaveRemovesAStaleTemporary) {
    HostFileSystem host;
    ASSERT_NE(host.Get(), nullptr);
    Navs navs;
    Nav* nav = navs.Make(host.Get());
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    {
        std::ofstream other(host.Path("other.txt"), std::ios::binary);
        other << "keep";
    }
    const std::string temporary = std::string("stale.grid") + kGridFileTempSuffix;
    ASSERT_EQ(::symlink("other.txt", host.Path(temporary).c_str()), 0);
    ASSERT_EQ(SaveGrid(nav, "stale.grid", 10), Status::kOk);
    EXPECT_EQ(host.Read("other.txt"), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(host.Read("stale.grid").size(), 32u);
    struct stat info;
    ASSERT_EQ(::lstat(host.Path("stale.grid").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the grid is a file of its own, not the old link";
    EXPECT_FALSE(host.Exists(temporary));

    // A plain leftover, half a file long, is gone after the next save too.
    {
        std::ofstream half(host.Path(temporary), std::ios::binary);
        half << "half";
    }
    ASSERT_EQ(SaveGrid(nav, "stale.grid", 10), Status::kOk);
    EXPECT_FALSE(host.Exists(temporary));
    EXPECT_EQ(host.Read("stale.grid").size(), 32u);
}

// ------------------------------------------------------------------ reading

TEST(GridFileLoad, TheEmptyFileGivesAGeneratedNavWithoutNodes) {
    MemoryFileSystem fs;
    fs.files["empty.grid"] = Bytes(8, 0);
    Navs navs;
    Nav* nav = navs.Make(&fs);
    ASSERT_EQ(LoadGrid(nav, "empty.grid", 10), Status::kOk);
    EXPECT_TRUE(nav->generated);
    EXPECT_EQ(nav->nodes.Count(), 0u);
    EXPECT_EQ(KdSize(nav->kdTree), 0u);
    EXPECT_EQ(fs.readPaths, std::vector<std::string>{"MOD"});
}

// A Nav holding a grid of its own, which a refused load must leave alone.
Nav* MakeHeldGrid(Navs& navs, IFileSystem* fs, int directions = 4) {
    Nav* nav = navs.Make(fs, 64, directions);
    Node* a = AddNode(nav, Vector(500, 0, 0), kUp, NORTH, nullptr);
    AddNode(nav, Vector(500, 64, 0), kUp, NORTH, a);
    nav->generated = true;
    return nav;
}

// The refused load left `nav` as MakeHeldGrid made it, the same records.
void ExpectHeldGrid(const Nav* nav, const std::vector<Node*>& before) {
    ASSERT_EQ(std::vector<Node*>(nav->nodes.begin(), nav->nodes.end()), before);
    EXPECT_TRUE(nav->generated);
    EXPECT_EQ(nav->nodes[0]->connections[NORTH], nav->nodes[1]);
    ExpectSpatialStructuresInSync(nav);
}

// A load that runs out of memory, in the parse or as the grid is put in
// place, throws and leaves the held grid as it was; the same load then
// succeeds.
TEST(GridFileLoad, RunningOutOfMemoryLeavesTheHeldGrid) {
    MemoryFileSystem fs;
    Navs navs;
    Nav* source = navs.Make(&fs, 64);
    Node* prev = nullptr;
    for (int i = 0; i < 40; ++i) prev = AddNode(source, Vector(64.f * i, 0, 0), kUp, EAST, prev);
    source->generated = true;
    ASSERT_EQ(SaveGrid(source, "big.grid", 8), Status::kOk);
    Nav* nav = MakeHeldGrid(navs, &fs);
    const std::vector<Node*> before(nav->nodes.begin(), nav->nodes.end());
    int refused = 0;
    {
        // The engine's own memory: the node list's and the record list's room.
        RefusingAllocator allocator;
        for (long n = 1;; ++n) {
            allocator.Arm(n);
            bool loaded = false;
            try {
                loaded = LoadGrid(nav, "big.grid", 8) == Status::kOk;
            } catch (const std::bad_alloc&) {
                ++refused;
            }
            allocator.Arm(0);
            if (loaded) break;
            ExpectHeldGrid(nav, before);
            ASSERT_LT(n, 100);
        }
    }
    EXPECT_GE(refused, 1);
    EXPECT_EQ(nav->nodes.Count(), 40u);
    // The heap: the parse's records and the index.
    Nav* other = MakeHeldGrid(navs, &fs);
    const std::vector<Node*> held(other->nodes.begin(), other->nodes.end());
    for (long n = 1;; ++n) {
        FailHeapAllocation(n);
        bool loaded = false;
        try {
            loaded = LoadGrid(other, "big.grid", 8) == Status::kOk;
        } catch (const std::bad_alloc&) {
        }
        FailHeapAllocation(0);
        if (loaded) break;
        ExpectHeldGrid(other, held);
        ASSERT_LT(n, 1000);
    }
    EXPECT_EQ(other->nodes.Count(), 40u);
    ExpectSpatialStructuresInSync(other);
}

// Every prefix of real files, files run on and files with random words
// overwritten parse as the literal reading of the layout says: the same
// grid, or refused. Read piece by piece, as Load reads, with pieces that end
// on every kind of boundary, the same, and a refused file changes nothing.
TEST(GridFileLoad, ParsesAnyBytesAsTheLiteralReadingDoes) {
    std::vector<Bytes> files = {TwoNodeFile()};
    {
        MemoryFileSystem fs;
        Navs navs;
        Nav* nav = navs.Make(&fs, 64, 8);
        Node* prev = nullptr;
        for (int i = 0; i < 6; ++i) {
            Node* n = AddNode(nav, Vector(64.f * i, 32.f * (i % 2), 0.5f * i), Vector(0, 0.1f * i, 1), EAST, prev);
            if (prev) Link(n, NORTHEAST, prev);
            prev = n;
        }
        ByteBuffer buffer;
        ASSERT_TRUE(GridFileEncode(nav, &buffer));
        files.push_back(ToBytes(buffer));
    }
    std::vector<Bytes> cases;
    for (const Bytes& file : files) {
        for (std::size_t cut = 0; cut <= file.size(); ++cut) cases.emplace_back(file.begin(), file.begin() + cut);
        for (std::size_t more : {1, 3, 4, 12, 24, 25}) {
            cases.push_back(file);
            cases.back().resize(file.size() + more, 0);
        }
    }
    std::mt19937 random(7);
    const int32_t words[] = {-1, 0, 1, 2, 5, 6, 7, 8, 9, 100, INT32_MAX, INT32_MIN, 0x3f800000};
    for (int k = 0; k < 400; ++k) {
        Bytes file = files[k % files.size()];
        for (int w = 0; w < 3; ++w) {
            const std::size_t at = random() % (file.size() / 4) * 4;
            const int32_t v = words[random() % std::size(words)];
            for (int b = 0; b < 4; ++b) file[at + b] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
        }
        // Cut short only now and then, so that many keep a length that fits.
        if (k % 3 == 0) file.resize(file.size() - random() % 8);
        cases.push_back(file);
    }
    std::size_t accepted = 0;
    for (const Bytes& file : cases) {
        GridFileContents contents;
        const auto parsed = Parsed(file, &contents);
        const auto literal = LiteralRead(file);
        ASSERT_EQ(parsed, literal) << "file of " << file.size() << " bytes";
        accepted += literal.has_value();
        for (const int pieceBytes : {1, 24, 25, 36, 50, 100}) {
            MemoryFileSystem fs;
            fs.files["cut"] = file;
            Navs navs;
            Nav* nav = MakeHeldGrid(navs, &fs, 8);
            const std::vector<Node*> before(nav->nodes.begin(), nav->nodes.end());
            const Status status = LoadGrid(nav, "cut", 3, static_cast<std::size_t>(pieceBytes));
            SCOPED_TRACE(testing::Message() << "file of " << file.size() << " bytes, pieces of " << pieceBytes);
            if (literal) {
                ASSERT_EQ(status, Status::kOk);
                ASSERT_EQ(Snapshot(nav->nodes), *literal);
            } else {
                ASSERT_EQ(status, Status::kMalformed);
                ExpectHeldGrid(nav, before);
            }
        }
    }
    // Both outcomes are well represented.
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(cases.size() - accepted, 200u);
}

// What is not a grid file is refused, the reason told on the console, and
// the grid it was to replace stays exactly as it was: an empty file, text, a
// file cut anywhere (inside a count, a node record or a link record), a file
// run on past its records, negative counts, and counts beyond the file.
TEST(GridFileLoad, WhatIsNotAGridFileIsRefusedAndTheGridKept) {
    const Bytes two = TwoNodeFile();
    auto with = [&](std::size_t at, int32_t value) {
        Bytes b = two;
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * k));
        return b;
    };
    const std::string text = "nodes = 2\nlinks = 2\n";
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "it ends within the node count"},
        {"three bytes", Bytes(3, 0), "it ends within the node count"},
        {"text", Bytes(text.begin(), text.end()), "it states 1701080942 nodes, more than a grid file can hold"},
        {"inside the first record", Bytes(two.begin(), two.begin() + 20), "it ends within the 2 node records it states"},
        {"inside the second normal", Bytes(two.begin(), two.begin() + 48), "it ends within the 2 node records it states"},
        {"no link count", Bytes(two.begin(), two.begin() + 52), "it ends before the link count"},
        {"inside the link count", Bytes(two.begin(), two.begin() + 54), "it ends before the link count"},
        {"inside the first link", Bytes(two.begin(), two.begin() + 60), "it ends within the 2 link records it states"},
        {"one link record short", Bytes(two.begin(), two.begin() + 68), "it ends within the 2 link records it states"},
        {"one byte short", Bytes(two.begin(), two.end() - 1), "it ends within the 2 link records it states"},
        {"one byte more", [&] { Bytes b = two; b.push_back(0); return b; }(), "bytes follow its link records"},
        {"a link record more", [&] { Bytes b = two; b.resize(b.size() + 12, 0); return b; }(), "bytes follow its link records"},
        {"negative node count", with(0, -1), "it states -1 nodes"},
        {"most negative node count", with(0, INT32_MIN), "it states -2147483648 nodes"},
        {"negative link count", with(52, -2), "it states -2 links"},
        {"four nodes stated", with(0, 4), "it ends within the 4 node records it states"},
        // The second node's x (64.0) is then read as the link count.
        {"one node stated", with(0, 1), "it states 1115684864 links, more than a grid file can hold"},
        {"node count beyond reach", with(0, INT32_MAX), "it states 2147483647 nodes, more than a grid file can hold"},
        {"link count beyond reach", with(52, INT32_MAX), "it states 2147483647 links, more than a grid file can hold"},
        {"a million nodes stated", with(0, 1000000), "it ends within the 1000000 node records it states"},
        {"a million links stated", with(52, 1000000), "it ends within the 1000000 link records it states"},
        {"one link stated", with(52, 1), "bytes follow its link records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t pieceBytes : {std::size_t{24}, kGridFileLoadPieceBytes}) {
            MemoryFileSystem fs;
            fs.files["bad.grid"] = c.file;
            Navs navs;
            Nav* nav = MakeHeldGrid(navs, &fs);
            const std::vector<Node*> before(nav->nodes.begin(), nav->nodes.end());
            testing::internal::CaptureStdout();
            const Status status = LoadGrid(nav, "bad.grid", 8, pieceBytes);
            const std::string console = testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, Status::kMalformed);
            EXPECT_EQ(console, std::string("Load: \"bad.grid\" is not a grid file: ") + c.reason + "\n");
            ExpectHeldGrid(nav, before);
        }
    }
}

// The empty grid (8 zero bytes) and a grid whose every link record is bad
// still load: the length fits the counts.
TEST(GridFileLoad, FilesOfTheRightLengthLoad) {
    MemoryFileSystem fs;
    fs.files["empty.grid"] = Bytes(8, 0);
    fs.files["two.grid"] = TwoNodeFile();
    Navs navs;
    for (const char* name : {"empty.grid", "two.grid"}) {
        Nav* nav = MakeHeldGrid(navs, &fs);
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadGrid(nav, name, std::strlen(name)), Status::kOk) << name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing to tell of a good file";
        EXPECT_EQ(nav->nodes.Count(), std::string(name) == "two.grid" ? 2u : 0u);
    }
}

// A console name shows the script's bytes, except those that would start
// a line of their own or steer a terminal.
TEST(GridFileLoad, TheRefusalShowsControlBytesOfTheNameAsQuestionMarks) {
    MemoryFileSystem fs;
    const std::string name = "a\nb\x1b[2Jc\x7f";
    fs.files[name] = Bytes(3, 0);
    Navs navs;
    Nav* nav = MakeHeldGrid(navs, &fs);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadGrid(nav, name.c_str(), name.size()), Status::kMalformed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Load: \"a?b?[2Jc?\" is not a grid file: it ends within the node count\n");
}

// A count beyond what the file holds is found out before any node is made,
// however many records the file does hold (here read in pieces of 24 bytes,
// so that the records go on past the first piece).
TEST(GridFileLoad, ACountBeyondTheFileMakesNoNode) {
    for (const int32_t claimed : {1000000, 10000000}) {
        SCOPED_TRACE(claimed);
        Bytes file;
        PutInt(&file, claimed);
        for (int i = 0; i < 50 * 6; ++i) PutFloat(&file, 1.0f);
        MemoryFileSystem fs;
        fs.files["short.grid"] = file;
        GridFileContents contents;
        MemoryFileSystem* source = &fs;
        testing::internal::CaptureStdout();
        EXPECT_EQ(GridFileRead(source, "short.grid", &contents, 24), Status::kMalformed);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(contents.statedNodes, claimed);
        EXPECT_EQ(contents.nodes.Count(), 0u);
        EXPECT_EQ(contents.refusal, "it ends within the " + std::to_string(claimed) + " node records it states");
    }
}

// A link record that names no slot or no node of the file is skipped; the
// others around it are applied.
TEST(GridFileLoad, BadLinkRecordsAreSkipped) {
    struct Case {
        int32_t direction, source, target;
    };
    for (const Case& c : {Case{-1, 0, 1}, Case{8, 0, 1}, Case{1 << 30, 0, 1}, Case{INT32_MIN, 0, 1},
                          Case{NORTH, -1, 1}, Case{NORTH, 2, 1}, Case{NORTH, INT32_MAX, 1}, Case{NORTH, 0, -1},
                          Case{NORTH, 0, 2}, Case{NORTH, 0, INT32_MIN}}) {
        SCOPED_TRACE(testing::Message() << c.direction << " " << c.source << " " << c.target);
        const Bytes whole = TwoNodeFile();
        Bytes file(whole.begin(), whole.begin() + 52);
        PutInt(&file, 3);
        for (int32_t v : std::initializer_list<int32_t>{EAST, 0, 1, c.direction, c.source, c.target, WEST, 1, 0}) PutInt(&file, v);
        GridFileContents contents;
        const auto parsed = Parsed(file, &contents);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->size(), 2u);
        EXPECT_EQ(contents.linksApplied, 2u);
        EXPECT_EQ(contents.linksSkipped, 1u);
        EXPECT_EQ(Links((*parsed)[0]), (std::vector<int32_t>{-1, -1, 1, -1, -1, -1, -1, -1}));
        EXPECT_EQ(Links((*parsed)[1]), (std::vector<int32_t>{-1, -1, -1, 0, -1, -1, -1, -1}));
    }
}

TEST(GridFileLoad, ALoadReplacesTheGridAndKeepsTheSettings) {
    MemoryFileSystem fs;
    fs.files["two.grid"] = TwoNodeFile();
    Navs navs;
    Nav* nav = navs.Make(&fs, 48, 8);
    for (int i = 0; i < 5; ++i) AddNode(nav, Vector(1000.f + 48 * i, 0, 0), kUp, EAST, i ? nav->nodes[i - 1] : nullptr);
    nav->generated = true;
    nav->mask = 5;
    nav->maxDistance = 900;
    nav->heuristic = HEURISTIC_EUCLIDEAN;
    Node* start = nav->nodes[3];
    nav->startNode = start;
    nav->endNode = nav->nodes[4];
    const std::vector<Node*> old(nav->nodes.begin(), nav->nodes.end());

    ASSERT_EQ(LoadGrid(nav, "two.grid", 8), Status::kOk);
    ASSERT_EQ(nav->nodes.Count(), 2u);
    ExpectSpatialStructuresInSync(nav);
    EXPECT_EQ(Snapshot(nav->nodes), LiteralRead(TwoNodeFile()));
    for (const Node* n : nav->nodes) EXPECT_EQ(n->home, nav);
    // The old nodes are out of the array and of the spatial queries, yet valid.
    for (Node* n : old) {
        EXPECT_EQ(n->Owner(), nullptr);
        EXPECT_FALSE(IsCurrentNode(nav, n));
    }
    EXPECT_EQ(GetNode(nav, Vector(1000, 0, 0)), nullptr);
    const double far[3] = {1200, 0, 0};
    KdResult* nearest = KdNearest(nav->kdTree, far);
    EXPECT_EQ(KdResultPayload(nearest), nav->nodes[1]);
    KdFreeResult(nearest);
    // The settings and the references into the old grid are kept.
    EXPECT_TRUE(nav->generated);
    EXPECT_EQ(nav->gridSize, 48);
    EXPECT_EQ(nav->numDirections, 8);
    EXPECT_EQ(nav->mask, 5);
    EXPECT_EQ(nav->maxDistance, 900);
    EXPECT_EQ(nav->heuristic, HEURISTIC_EUCLIDEAN);
    EXPECT_EQ(nav->startNode, start);
}

TEST(GridFileLoad, AnUnreadableFileLeavesTheGridAsItWas) {
    MemoryFileSystem fs;
    Navs navs;
    Nav* nav = navs.Make(&fs);
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    for (const char* name : {"missing.grid", "../two.grid", "/two.grid"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadGrid(nav, name, std::strlen(name)), Status::kReadFailed);
        EXPECT_EQ(nav->nodes.Count(), 1u);
        EXPECT_FALSE(nav->generated);
    }
}

// Load reads in pieces: a read that fails at any of them fails the whole
// load, and the grid stays as it was.
TEST(GridFileLoad, AReadFailingAtAnyPieceLeavesTheGridAsItWas) {
    MemoryFileSystem fs;
    // 80 bytes in pieces of 24: the first piece, two reads that check the
    // file reaches as far as its counts say (its records go on past that
    // piece), the first piece again and two more pieces; the last asks for
    // a link section's header beyond its records, so it shows the file
    // ending there and no read is spent looking for a section.
    fs.files["two.grid"] = TwoNodeFile();
    Navs navs;
    Nav* nav = navs.Make(&fs);
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    ASSERT_EQ(LoadGrid(nav, "two.grid", 8, 24), Status::kOk);
    const int pieces = fs.reads;
    ASSERT_EQ(pieces, 6);
    nav = navs.Make(&fs);
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    for (int failing = 0; failing < pieces; ++failing) {
        SCOPED_TRACE(failing);
        fs.reads = 0;
        fs.failReadAt = failing;
        EXPECT_EQ(LoadGrid(nav, "two.grid", 8, 24), Status::kReadFailed);
        EXPECT_EQ(nav->nodes.Count(), 1u);
        EXPECT_FALSE(nav->generated);
    }
}

// Both refuse while generating, and a name the file system would see cut
// short at a NUL; nothing is read, written or changed.
TEST(GridFileRefusals, GeneratingOrACutShortNameChangeNothing) {
    MemoryFileSystem fs;
    fs.files["two.grid"] = TwoNodeFile();
    Navs navs;
    Nav* nav = navs.Make(&fs);
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    nav->generating = true;
    EXPECT_EQ(SaveGrid(nav, "out.grid", 8), Status::kGenerating);
    EXPECT_EQ(LoadGrid(nav, "two.grid", 8), Status::kGenerating);
    nav->generating = false;
    const char cut[] = "two.grid\0x";
    EXPECT_EQ(SaveGrid(nav, cut, sizeof cut - 1), Status::kBadName);
    EXPECT_EQ(LoadGrid(nav, cut, sizeof cut - 1), Status::kBadName);
    EXPECT_EQ(SaveGrid(nav, "", 0), Status::kBadName);
    EXPECT_TRUE(fs.opened.empty());
    EXPECT_TRUE(fs.readPaths.empty());
    EXPECT_EQ(nav->nodes.Count(), 1u);
    EXPECT_FALSE(nav->generated);
}

// A Load waits for whoever holds the Nav's lock (a path search holds it for
// its whole run) before it touches the grid.
TEST(GridFileLoad, WaitsForTheHolderOfTheNavsLock) {
    MemoryFileSystem fs;
    fs.files["two.grid"] = TwoNodeFile();
    Navs navs;
    Nav* nav = navs.Make(&fs);
    std::atomic<bool> done{false};
    std::thread loader;
    {
        NavLock lock(nav);
        loader = std::thread([&] {
            EXPECT_EQ(LoadGrid(nav, "two.grid", 8), Status::kOk);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
        EXPECT_EQ(nav->nodes.Count(), 0u);
    }
    loader.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(nav->nodes.Count(), 2u);
}

// ------------------------------------------------------------------ round trips

// Saved and loaded into another Nav: same positions, normals, ids and links
// (below the saving Nav's direction count), the same k-d tree, so the
// spatial queries find the same nodes.
TEST(GridFileRoundTrip, AnotherNavGetsTheSameGrid) {
    for (int directions : {4, 8}) {
        SCOPED_TRACE(directions);
        MemoryFileSystem fs;
        Navs navs;
        Nav* source = navs.Make(&fs, 64, 8);
        std::mt19937 random(3);
        for (int i = 0; i < 400; ++i) {
            const Vector at(64.f * (i % 20), 64.f * (i / 20), static_cast<float>(random() % 9));
            Node* n = AddNode(source, at, Vector(0, 0.01f * (i % 7), 1), NORTH, nullptr);
            if (i % 20) {
                Link(n, WEST, source->nodes[i - 1]);
                Link(source->nodes[i - 1], EAST, n);
            }
            if (i >= 21) Link(n, SOUTHWEST, source->nodes[i - 21]);
        }
        source->numDirections = directions;
        ASSERT_EQ(SaveGrid(source, "grid", 4), Status::kOk);
        Nav* copy = navs.Make(&fs, 64, 4);
        ASSERT_EQ(LoadGrid(copy, "grid", 4), Status::kOk);
        EXPECT_EQ(Snapshot(copy->nodes), Snapshot(source->nodes, directions));
        ExpectSpatialStructuresInSync(copy);
        EXPECT_EQ(KdDepth(copy->kdTree), KdDepth(source->kdTree));
        EXPECT_EQ(NearestIds(copy, 1500, 5), NearestIds(source, 1500, 5));
        for (const Node* n : source->nodes) EXPECT_EQ(GetNode(copy, n->pos)->id, n->id);
    }
}

// A grid generated on a real map comes back whole, with a tree that answers
// the nearest-node query as the generated one does.
TEST(GridFileRoundTrip, AGridGeneratedOnARealMapComesBackWhole) {
    EngineWorld engine(0);
    ASSERT_TRUE(engine.Ready()) << engine.Error();
    std::string error;
    ASSERT_TRUE(engine.world.Load(std::string(kMapArchive) + ":maps/oa_dm1.bsp", &error)) << error;
    HostFileSystem host;
    ASSERT_NE(host.Get(), nullptr);
    Navs navs;
    for (int directions : {4, 8}) {
        SCOPED_TRACE(directions);
        Nav* generated = navs.Make(host.Get(), 32, directions);
        for (const Vector& seed : DeathmatchSpawns(engine.world)) AddWalkableSeed(generated, seed, kUp);
        StartGenerationRun(generated);
        RunGeneration(generated, nullptr);
        ASSERT_TRUE(generated->generated);
        ASSERT_GT(generated->nodes.Count(), 500u);
        ASSERT_EQ(SaveGrid(generated, "maps/oa_dm1.grid", 16), Status::kOk);
        Nav* loaded = navs.Make(host.Get(), 32, directions);
        ASSERT_EQ(LoadGrid(loaded, "maps/oa_dm1.grid", 16), Status::kOk);
        EXPECT_EQ(Snapshot(loaded->nodes), Snapshot(generated->nodes));
        ExpectSpatialStructuresInSync(loaded);
        EXPECT_EQ(KdDepth(loaded->kdTree), KdDepth(generated->kdTree));
        EXPECT_EQ(NearestIds(loaded, 2500, 11), NearestIds(generated, 2500, 11));
        // Saved again, the loaded grid gives the same bytes.
        const Bytes first = host.Read("maps/oa_dm1.grid");
        ASSERT_EQ(SaveGrid(loaded, "maps/again.grid", 15), Status::kOk);
        EXPECT_EQ(host.Read("maps/again.grid"), first);
    }
}

}  // namespace
