// Grid files: the bytes Save writes, what Load makes of any bytes (checked
// against a literal reading of the layout), what a failed save leaves behind,
// the refusals, the lock, and round trips of small and real-map grids.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/engine_world.h"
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
        Nav* nav = ConstructNav(gridSize);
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

// The layout read literally, as the format describes it: every value past
// the end is 0, N records, L records, nothing bounded but N by the node
// records that begin in the file (the reader's stated bound), and invalid
// link records skipped. The slow truth for GridFileParse.
std::vector<NodeShot> LiteralRead(const Bytes& file) {
    std::size_t at = 0;
    auto word = [&]() -> uint32_t {
        if (at + 4 > file.size()) {
            at = file.size();
            return 0;
        }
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
    int64_t n = number();
    n = std::min<int64_t>(n, static_cast<int64_t>((file.size() - at + 23) / 24));
    std::vector<NodeShot> nodes;
    for (int64_t i = 0; i < n; ++i) {
        NodeShot s{};
        for (float& v : s.pos) v = real();
        for (float& v : s.normal) v = real();
        s.id = static_cast<int32_t>(i);
        for (int32_t& l : s.links) l = -1;
        nodes.push_back(s);
    }
    const int32_t links = number();
    for (int32_t k = 0; k < links; ++k) {
        const bool pastEnd = at == file.size();
        const int32_t d = number(), source = number(), target = number();
        if (d >= 0 && d <= 7 && source >= 0 && source < n && target >= 0 && target < n)
            nodes[static_cast<std::size_t>(source)].links[d] = target;
        // A record wholly past the end is (0, 0, 0), and so is every later
        // one: applying them again changes nothing.
        if (pastEnd) break;
    }
    return nodes;
}

std::vector<int32_t> Links(const NodeShot& s) { return std::vector<int32_t>(std::begin(s.links), std::end(s.links)); }

std::vector<NodeShot> Parsed(const Bytes& file, GridFileContents* contents) {
    ByteBuffer buffer;
    buffer.Put(file.data(), file.size());
    GridFileParse(buffer, contents);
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
void ExpectSpatialStructuresInStep(const Nav* nav) {
    ASSERT_EQ(KdSize(nav->kdTree), nav->nodes.Count());
    for (std::size_t i = 0; i < nav->nodes.Count(); ++i) {
        const Node* n = nav->nodes[i];
        EXPECT_EQ(n->id, static_cast<int32_t>(i));
        EXPECT_EQ(n->owner, nav);
        EXPECT_TRUE(KdItemIs(nav->kdTree, i, n, n->pos.x, n->pos.y, n->pos.z)) << i;
    }
    EXPECT_TRUE(nav->positionIndex->Validate());
}

// ------------------------------------------------------------------ writing

TEST(GridFileSave, AnEmptyNavIsEightZeroBytes) {
    MemoryFileSystem fs;
    Navs navs;
    Nav* nav = navs.Make(&fs);
    ASSERT_EQ(SaveGrid(nav, "empty.grid", 10), GRID_FILE_OK);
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
    ASSERT_EQ(SaveGrid(nav, "two.grid", 8), GRID_FILE_OK);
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
    ASSERT_EQ(SaveGrid(nav, "cross.grid", 10), GRID_FILE_OK);
    const Bytes& file = fs.files["cross.grid"];
    ASSERT_EQ(file.size(), 80u);
    Bytes links(file.begin() + 52, file.end());
    Bytes expected;
    for (int32_t v : std::initializer_list<int32_t>{2, NORTH, 0, 1, SOUTH, 1, 5}) PutInt(&expected, v);
    EXPECT_EQ(links, expected);
    GridFileContents contents;
    const auto parsed = Parsed(file, &contents);
    EXPECT_EQ(parsed[0].links[NORTH], 1);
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
        ASSERT_EQ(SaveGrid(nav, "many.grid", 9), GRID_FILE_OK);
        const Bytes& file = fs.files["many.grid"];
        EXPECT_GT(file.size(), 2 * kGridFileSavePieceBytes);
        EXPECT_GE(static_cast<std::size_t>(fs.writes), file.size() / kGridFileSavePieceBytes + 1);
        EXPECT_EQ(file, LiteralFile(nav));
        ByteBuffer whole;
        ASSERT_TRUE(GridFileEncode(nav, &whole));
        EXPECT_EQ(ToBytes(whole), file);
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
        GridFileStatus status;
    };
    for (const Case& c : {Case{"open fails", true, 0, 0, false, NONE, GRID_FILE_OPEN_FAILED},
                          Case{"one byte short", false, 1, 0, false, NONE, GRID_FILE_SHORT_WRITE},
                          Case{"nothing written", false, 1 << 20, 0, false, NONE, GRID_FILE_SHORT_WRITE},
                          Case{"a later piece one byte short", false, 1, 1, false, NONE, GRID_FILE_SHORT_WRITE},
                          Case{"the last piece not written", false, 1 << 20, 2, false, NONE, GRID_FILE_SHORT_WRITE},
                          Case{"rename fails", false, 0, 0, true, NONE, GRID_FILE_RENAME_FAILED},
                          Case{"a node added between pieces", false, 0, 0, false, ADD_NODE, GRID_FILE_CHANGED},
                          Case{"a run started between pieces", false, 0, 0, false, START_GENERATING,
                               GRID_FILE_CHANGED}}) {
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
    ASSERT_EQ(SaveGrid(nav, "good.grid", 9), GRID_FILE_OK);
    const Bytes good = host.Read("good.grid");
    ASSERT_EQ(good.size(), 32u);
    EXPECT_FALSE(host.Exists(std::string("good.grid") + kGridFileTempSuffix));

    AddNode(nav, Vector(64, 0, 0), kUp, NORTH, nullptr);
    const std::string temporary = std::string("good.grid") + kGridFileTempSuffix;
    ASSERT_EQ(::symlink("/dev/full", host.Path(temporary).c_str()), 0);
    EXPECT_EQ(SaveGrid(nav, "good.grid", 9), GRID_FILE_SHORT_WRITE);
    EXPECT_EQ(host.Read("good.grid"), good);
    EXPECT_FALSE(host.Exists(temporary));

    ASSERT_EQ(::mkdir(host.Path("folder.grid").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(host.Path("folder.grid/inside").c_str(), 0755), 0);
    EXPECT_EQ(SaveGrid(nav, "folder.grid", 11), GRID_FILE_RENAME_FAILED);
    EXPECT_FALSE(host.Exists(std::string("folder.grid") + kGridFileTempSuffix));

    for (const char* name : {"/tmp/abs.grid", "../up.grid", "a/../../up.grid", "..", "a/.."}) {
        SCOPED_TRACE(name);
        EXPECT_NE(SaveGrid(nav, name, std::strlen(name)), GRID_FILE_OK);
        EXPECT_NE(LoadGrid(nav, name, std::strlen(name)), GRID_FILE_OK);
    }
    EXPECT_EQ(nav->nodes.Count(), 2u) << "no refused load touched the grid";

    ASSERT_EQ(SaveGrid(nav, "good.grid", 9), GRID_FILE_OK);
    EXPECT_EQ(host.Read("good.grid").size(), 56u);
}

// ------------------------------------------------------------------ reading

TEST(GridFileLoad, TheEmptyFileGivesAGeneratedNavWithoutNodes) {
    MemoryFileSystem fs;
    fs.files["empty.grid"] = Bytes(8, 0);
    Navs navs;
    Nav* nav = navs.Make(&fs);
    ASSERT_EQ(LoadGrid(nav, "empty.grid", 10), GRID_FILE_OK);
    EXPECT_TRUE(nav->generated);
    EXPECT_EQ(nav->nodes.Count(), 0u);
    EXPECT_EQ(KdSize(nav->kdTree), 0u);
    EXPECT_EQ(fs.readPaths, std::vector<std::string>{"MOD"});
}

// Every prefix of real files, and files with random words overwritten, parse
// as the literal reading of the layout says.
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
    for (const Bytes& file : files)
        for (std::size_t cut = 0; cut <= file.size(); ++cut) cases.emplace_back(file.begin(), file.begin() + cut);
    std::mt19937 random(7);
    const int32_t words[] = {-1, 0, 1, 2, 5, 6, 7, 8, 9, 100, INT32_MAX, INT32_MIN, 0x3f800000};
    for (int k = 0; k < 400; ++k) {
        Bytes file = files[k % files.size()];
        for (int w = 0; w < 3; ++w) {
            const std::size_t at = random() % (file.size() / 4) * 4;
            const int32_t v = words[random() % std::size(words)];
            for (int b = 0; b < 4; ++b) file[at + b] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
        }
        file.resize(file.size() - random() % 8);
        cases.push_back(file);
    }
    for (const Bytes& file : cases) {
        GridFileContents contents;
        const auto parsed = Parsed(file, &contents);
        ASSERT_EQ(parsed, LiteralRead(file)) << "file of " << file.size() << " bytes";
        // Read piece by piece, as Load reads, with pieces that end on every
        // kind of boundary: the same grid.
        for (const int pieceBytes : {1, 24, 25, 36, 50, 100}) {
            MemoryFileSystem fs;
            fs.files["cut"] = file;
            Navs navs;
            Nav* nav = navs.Make(&fs, 64, 8);
            ASSERT_EQ(LoadGrid(nav, "cut", 3, static_cast<std::size_t>(pieceBytes)), GRID_FILE_OK);
            ASSERT_EQ(Snapshot(nav->nodes), parsed) << "file of " << file.size() << " bytes, pieces of " << pieceBytes;
        }
    }
}

// A truncated file loads, with zeros in place of what is missing: here cut
// inside the second node's normal, inside the link count and inside the
// first link record (whose missing source and target read as node 0).
TEST(GridFileLoad, ATruncatedFileLoadsWithZeros) {
    const Bytes whole = TwoNodeFile();
    struct Case {
        std::size_t cut;
        std::size_t nodes;
        float secondX, secondNormalZ;
        int32_t firstEast;
    };
    for (const Case& c : {Case{0, 0, 0, 0, -1}, Case{4, 0, 0, 0, -1}, Case{48, 2, 64, 0, -1},
                          Case{54, 2, 64, 1, -1}, Case{60, 2, 64, 1, 0}, Case{68, 2, 64, 1, 1}}) {
        SCOPED_TRACE(c.cut);
        MemoryFileSystem fs;
        fs.files["cut"] = Bytes(whole.begin(), whole.begin() + c.cut);
        Navs navs;
        Nav* nav = navs.Make(&fs);
        ASSERT_EQ(LoadGrid(nav, "cut", 3), GRID_FILE_OK);
        EXPECT_TRUE(nav->generated);
        ASSERT_EQ(nav->nodes.Count(), c.nodes);
        ExpectSpatialStructuresInStep(nav);
        if (c.nodes < 2) continue;
        EXPECT_EQ(nav->nodes[1]->pos.x, c.secondX);
        EXPECT_EQ(nav->nodes[1]->normal.z, c.secondNormalZ);
        const Node* east = nav->nodes[0]->connections[EAST];
        EXPECT_EQ(east ? east->id : -1, c.firstEast);
    }
}

// Cut inside the link records: the missing ones read as direction 0 from
// node 0 to node 0, the literal outcome, however many the count claims.
TEST(GridFileLoad, MissingLinkRecordsReadAsNorthFromNodeZeroToItself) {
    for (int32_t claimed : {3, INT32_MAX}) {
        SCOPED_TRACE(claimed);
        Bytes file = TwoNodeFile();
        for (int b = 0; b < 4; ++b) file[52 + b] = static_cast<uint8_t>(static_cast<uint32_t>(claimed) >> (8 * b));
        GridFileContents contents;
        const auto parsed = Parsed(file, &contents);
        ASSERT_EQ(parsed.size(), 2u);
        EXPECT_EQ(parsed[0].links[NORTH], 0);
        EXPECT_EQ(parsed[0].links[EAST], 1);
        EXPECT_EQ(parsed[1].links[WEST], 0);
        EXPECT_EQ(contents.linksApplied, 3u);
    }
}

// A count beyond what the file holds makes only the records that begin in it.
TEST(GridFileLoad, TheNodeCountIsBoundedByTheFile) {
    struct Case {
        int32_t claimed;
        std::size_t extraBytes;  // after the count
        std::size_t nodes;
    };
    for (const Case& c : {Case{INT32_MAX, 8, 1}, Case{INT32_MAX, 0, 0}, Case{1000000, 48, 2},
                          Case{1000000, 49, 3}, Case{-5, 48, 0}, Case{INT32_MIN, 8, 0}}) {
        SCOPED_TRACE(c.claimed);
        Bytes file;
        PutInt(&file, c.claimed);
        for (std::size_t i = 0; i < c.extraBytes; ++i) file.push_back(static_cast<uint8_t>(i));
        GridFileContents contents;
        Parsed(file, &contents);
        EXPECT_EQ(contents.nodes.Count(), c.nodes);
        EXPECT_EQ(contents.statedNodes, c.claimed);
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
        ASSERT_EQ(parsed.size(), 2u);
        EXPECT_EQ(contents.linksApplied, 2u);
        EXPECT_EQ(contents.linksSkipped, 1u);
        EXPECT_EQ(Links(parsed[0]), (std::vector<int32_t>{-1, -1, 1, -1, -1, -1, -1, -1}));
        EXPECT_EQ(Links(parsed[1]), (std::vector<int32_t>{-1, -1, -1, 0, -1, -1, -1, -1}));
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

    ASSERT_EQ(LoadGrid(nav, "two.grid", 8), GRID_FILE_OK);
    ASSERT_EQ(nav->nodes.Count(), 2u);
    ExpectSpatialStructuresInStep(nav);
    EXPECT_EQ(Snapshot(nav->nodes), LiteralRead(TwoNodeFile()));
    for (const Node* n : nav->nodes) EXPECT_EQ(n->home, nav);
    // The old nodes are out of the array and of the spatial queries, yet valid.
    for (Node* n : old) {
        EXPECT_EQ(n->owner, nullptr);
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
        EXPECT_EQ(LoadGrid(nav, name, std::strlen(name)), GRID_FILE_READ_FAILED);
        EXPECT_EQ(nav->nodes.Count(), 1u);
        EXPECT_FALSE(nav->generated);
    }
}

// Load reads in pieces: a read that fails at any of them fails the whole
// load, and the grid stays as it was.
TEST(GridFileLoad, AReadFailingAtAnyPieceLeavesTheGridAsItWas) {
    MemoryFileSystem fs;
    fs.files["two.grid"] = TwoNodeFile();  // 80 bytes: 3 reads in pieces of 24
    Navs navs;
    Nav* nav = navs.Make(&fs);
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    ASSERT_EQ(LoadGrid(nav, "two.grid", 8, 24), GRID_FILE_OK);
    const int pieces = fs.reads;
    ASSERT_EQ(pieces, 3);
    nav = navs.Make(&fs);
    AddNode(nav, Vector(0, 0, 0), kUp, NORTH, nullptr);
    for (int failing = 0; failing < pieces; ++failing) {
        SCOPED_TRACE(failing);
        fs.reads = 0;
        fs.failReadAt = failing;
        EXPECT_EQ(LoadGrid(nav, "two.grid", 8, 24), GRID_FILE_READ_FAILED);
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
    EXPECT_EQ(SaveGrid(nav, "out.grid", 8), GRID_FILE_GENERATING);
    EXPECT_EQ(LoadGrid(nav, "two.grid", 8), GRID_FILE_GENERATING);
    nav->generating = false;
    const char cut[] = "two.grid\0x";
    EXPECT_EQ(SaveGrid(nav, cut, sizeof cut - 1), GRID_FILE_BAD_NAME);
    EXPECT_EQ(LoadGrid(nav, cut, sizeof cut - 1), GRID_FILE_BAD_NAME);
    EXPECT_EQ(SaveGrid(nav, "", 0), GRID_FILE_BAD_NAME);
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
            EXPECT_EQ(LoadGrid(nav, "two.grid", 8), GRID_FILE_OK);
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
        ASSERT_EQ(SaveGrid(source, "grid", 4), GRID_FILE_OK);
        Nav* copy = navs.Make(&fs, 64, 4);
        ASSERT_EQ(LoadGrid(copy, "grid", 4), GRID_FILE_OK);
        EXPECT_EQ(Snapshot(copy->nodes), Snapshot(source->nodes, directions));
        ExpectSpatialStructuresInStep(copy);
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
        ASSERT_EQ(SaveGrid(generated, "maps/oa_dm1.grid", 16), GRID_FILE_OK);
        Nav* loaded = navs.Make(host.Get(), 32, directions);
        ASSERT_EQ(LoadGrid(loaded, "maps/oa_dm1.grid", 16), GRID_FILE_OK);
        EXPECT_EQ(Snapshot(loaded->nodes), Snapshot(generated->nodes));
        ExpectSpatialStructuresInStep(loaded);
        EXPECT_EQ(KdDepth(loaded->kdTree), KdDepth(generated->kdTree));
        EXPECT_EQ(NearestIds(loaded, 2500, 11), NearestIds(generated, 2500, 11));
        // Saved again, the loaded grid gives the same bytes.
        const Bytes first = host.Read("maps/oa_dm1.grid");
        ASSERT_EQ(SaveGrid(loaded, "maps/again.grid", 15), GRID_FILE_OK);
        EXPECT_EQ(host.Read("maps/again.grid"), first);
    }
}

}  // namespace
