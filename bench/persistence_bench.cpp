// Grid file benchmarks: Save and Load of a 10^6-node grid against writing and
// reading the same bytes raw, in one run so the figures stand side by side.
//
// The grid is a 1000 x 1000 lattice of grid size 64 on flat ground, placed
// as generation places nodes (a depth-first walk from the centre trying the
// four straight directions, each step linking both ways to a new node or to
// one already there), so the file lists the nodes depth first, as a saved
// generation does: 10^6 node records and about 4 x 10^6 link records, 72 MB.
// Files go through the stand-in's file system (filesystem_steam.so beside
// this binary) into a folder under /tmp, so they sit in the page cache: the
// figures are the module's own cost plus the copy to and from the kernel,
// not the disk's speed.
//
// Benchmarks (time per whole file, minimum of the repetitions):
//   Save/whole           SaveGrid: pieces encoded under the lock and written,
//                        then the rename
//   Save/encode          the encoding alone, piece by piece into one buffer
//                        as SaveGrid does (GridFileEncoder), nothing written
//   Raw/write            fopen + one fwrite of the same bytes + fclose
//   Load/whole           LoadGrid: read, parse, install
//   Load/read+build      GridFileRead: the reading (1 MiB pieces through
//                        ReadFileToBuffer into one buffer) and the node
//                        building, each piece parsed as it comes, before the
//                        Nav is touched
//   Load/read            the same pieces read, nothing parsed
//   Load/build           GridFileParse of the whole file's bytes in memory
//   Load/install         GridFileInstall: old grid out, nodes appended (ids,
//                        position index), k-d tree rebuilt from the links
//   Load/install-root    the same with every k-d insertion walking from the
//                        root, for comparison
//   Load/install-linked  the same starting near linked neighbours only (no
//                        grid neighbours), for comparison
//   Raw/read             fopen + one fread of the whole file + fclose
//   Paired/save, Paired/load  Save against Raw/write and Load/read+build
//                        against Raw/read, the two in turn in every
//                        iteration (their order swapped each time), so both
//                        meet the same load: counters raw_ms, module_ms
//                        (minimum over the iterations) and ratio
//   Remove/first, Remove/middle  RemoveNode on a loaded copy: of the first
//                        node (the whole array renumbered, the whole tree
//                        rebuilt), of one in the middle half
//   Load/one-spot/N      LoadGrid of a file of N nodes at one point
//   Closest/generated, Closest/loaded  the nearest-node query (what
//                        GetClosestNode asks the tree) for 10^4 points
// Counters: ns_per_node on the install benchmarks, MB (file size).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/test_services.h"
#include "engine/byte_buffer.h"
#include "engine/interfaces.h"
#include "filesystem/filesystem_host.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "persistence/grid_file.h"
#include "../tests/support/depth_first_lattice.h"

namespace {

constexpr int32_t kGrid = 64;
constexpr int kSide = 1000;
const Vector kUp(0, 0, 1);
const char* const kName = "bench.grid";

// The depth-first placement of a side x side lattice around the origin.
void PlaceDepthFirst(Nav* nav, int side) { support::PlaceDepthFirst(nav, side, kGrid); }

// The stand-in's file system rooted at a fresh folder, the 10^6-node grid
// and its bytes, made once.
struct World {
    std::string root;
    IFileSystem* fs = nullptr;
    Nav* grid = nullptr;
    ByteBuffer bytes;

    World() {
        char folder[] = "/tmp/qm-persistence-bench-XXXXXX";
        root = mkdtemp(folder);
        char exe[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string dir = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "./x";
        dir = dir.substr(0, dir.rfind('/'));
        void* library = dlopen((dir + "/filesystem_steam.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "persistence_bench: %s\n", dlerror());
            std::exit(1);
        }
        auto configure = reinterpret_cast<FileSystemConfigureFn>(dlsym(library, QM_FILESYSTEM_CONFIGURE_SYMBOL));
        auto factory = reinterpret_cast<void* (*)(const char*, int*)>(dlsym(library, "CreateInterface"));
        FileSystemHostConfig config{root.c_str(), true};
        configure(&config);
        fs = static_cast<IFileSystem*>(factory(FILESYSTEM_VERSION, nullptr));
        grid = ConstructNav(kGrid, TestServices());
        grid->fileSystem = fs;
        PlaceDepthFirst(grid, kSide);
        grid->generated = true;
        GridFileEncode(grid, &bytes);
        SaveGrid(grid, kName, std::strlen(kName));
    }
    ~World() {
        std::system(("rm -rf '" + root + "'").c_str());
        FreeNav(grid);
    }
    std::string Path(const char* name) const { return root + "/" + name; }
    double Megabytes() const { return static_cast<double>(bytes.Size()) / 1e6; }
};

World& TheWorld() {
    static World world;
    return world;
}

// A Nav to load into, and the nodes its loads drop (freed untimed).
struct Target {
    Nav* nav;
    Target() : nav(ConstructNav(kGrid, TestServices())) { nav->fileSystem = TheWorld().fs; }
    ~Target() { FreeNav(nav); }
    // The nodes each load dropped, freed untimed so that memory stays flat.
    void FreeDropped() { FreeDroppedNodes(nav); }
};

void SetFileCounters(benchmark::State& state) {
    state.counters["MB"] = TheWorld().Megabytes();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TheWorld().bytes.Size()));
}

void BM_SaveWhole(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        if (SaveGrid(world.grid, kName, std::strlen(kName)) != Status::kOk) state.SkipWithError("save failed");
    }
    SetFileCounters(state);
}

void BM_SaveEncode(benchmark::State& state) {
    World& world = TheWorld();
    std::vector<uint8_t> piece(kGridFileSavePieceBytes);
    GrowableArray<GridFileForeignTarget> foreign;
    for (auto _ : state) {
        GridFileEncoder encoder;
        encoder.Start(world.grid);
        while (encoder.Next(piece.data(), piece.size(), &foreign) != 0) benchmark::DoNotOptimize(piece.data());
    }
    SetFileCounters(state);
}

// The raw references: the file's bytes written with one fwrite, and the
// file read whole with one fread into a new block.
void RawWrite(benchmark::State& state, const std::string& path) {
    const ByteBuffer& bytes = TheWorld().bytes;
    FILE* file = std::fopen(path.c_str(), "wb");
    const std::size_t written = std::fwrite(bytes.Data(), 1, bytes.Size(), file);
    std::fclose(file);
    if (written != bytes.Size()) state.SkipWithError("raw write short");
}

void RawRead(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    auto* data = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size), file);
    std::fclose(file);
    benchmark::DoNotOptimize(data[got - 1]);
    std::free(data);
}

void BM_RawWrite(benchmark::State& state) {
    const std::string path = TheWorld().Path("raw.grid");
    for (auto _ : state) RawWrite(state, path);
    SetFileCounters(state);
}

void BM_RawRead(benchmark::State& state) {
    const std::string path = TheWorld().Path(kName);
    for (auto _ : state) RawRead(path);
    SetFileCounters(state);
}

void BM_LoadWhole(benchmark::State& state) {
    Target target;
    for (auto _ : state) {
        if (LoadGrid(target.nav, kName, std::strlen(kName)) != Status::kOk) state.SkipWithError("load failed");
        state.PauseTiming();
        target.FreeDropped();
        state.ResumeTiming();
    }
    SetFileCounters(state);
}

void BM_LoadReadAndBuild(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        GridFileContents contents;
        if (GridFileRead(world.fs, kName, &contents) != Status::kOk) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(contents.nodes.Count());
        state.PauseTiming();
        contents.Release();  // a load never frees nodes: untimed
        state.ResumeTiming();
    }
    SetFileCounters(state);
}

void BM_LoadRead(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        ByteBuffer piece;
        const int size = static_cast<int>(kGridFileLoadPieceBytes);
        for (int offset = 0;; offset += size) {
            piece.Clear();
            world.fs->ReadFileToBuffer(kName, "MOD", piece, size, offset, nullptr);
            benchmark::DoNotOptimize(piece.Data());
            if (piece.Size() < kGridFileLoadPieceBytes) break;
        }
    }
    SetFileCounters(state);
}

void BM_LoadBuild(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        GridFileContents contents;
        if (GridFileParse(world.bytes, &contents) != Status::kOk) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(contents.nodes.Count());
        state.PauseTiming();
        contents.Release();
        state.ResumeTiming();
    }
    SetFileCounters(state);
}

// The candidates Load offered before grid neighbours were added: the items
// of the node's linked neighbours only (for the side-by-side comparison).
struct LinkedOnly {
    const Node* node;
    int32_t inserted;
    static bool Next(void* context, int i, int32_t* item) {
        const auto* self = static_cast<const LinkedOnly*>(context);
        if (i >= NUM_DIRECTIONS_MAX) return false;
        const Node* near = self->node->connections[i];
        *item = near && near->id >= 0 && near->id < self->inserted ? near->id : -1;
        return true;
    }
};

enum class InstallWay { kNear, kFromRoot, kLinkedOnly };

// Parses the file untimed, then times putting it into a Nav: as Load does
// (GridFileInstall), with every insertion walking from the k-d tree's root,
// or starting near linked neighbours only.
void Install(benchmark::State& state, InstallWay way) {
    const bool fromRoot = way != InstallWay::kNear;
    World& world = TheWorld();
    Target target;
    ByteBuffer bytes;
    world.fs->ReadFileToBuffer(kName, "MOD", bytes, 0, 0, nullptr);
    std::size_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GridFileContents contents;
        if (GridFileParse(bytes, &contents) != Status::kOk) state.SkipWithError("parse failed");
        nodes = contents.nodes.Count();
        state.ResumeTiming();
        if (fromRoot) {
            ClearNodes(target.nav);
            KdClear(target.nav->kdTree);
            target.nav->nodes.EnsureCapacity(nodes);
            target.nav->nodePool.Adopt(contents.pool);  // the records live in its blocks
            for (Node* node : contents.nodes) {
                AppendNode(target.nav, node);
                if (way == InstallWay::kLinkedOnly) {
                    LinkedOnly linked{node, node->id};
                    KdInsertNear(target.nav->kdTree, node->pos.x, node->pos.y, node->pos.z, node, &LinkedOnly::Next,
                                 &linked);
                } else {
                    KdInsert(target.nav->kdTree, node->pos.x, node->pos.y, node->pos.z, node);
                }
            }
            contents.nodes.Purge();
            target.nav->generated = true;
        } else {
            GridFileInstall(target.nav, &contents);
        }
        state.PauseTiming();
        target.FreeDropped();
        state.ResumeTiming();
    }
    SetFileCounters(state);
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(nodes) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}
void BM_LoadInstall(benchmark::State& state) { Install(state, InstallWay::kNear); }
void BM_LoadInstallFromRoot(benchmark::State& state) { Install(state, InstallWay::kFromRoot); }
void BM_LoadInstallLinkedOnly(benchmark::State& state) { Install(state, InstallWay::kLinkedOnly); }

// The nearest-node query over the generated grid's tree and over a loaded
// copy's, for the same points spread over the grid.
void Closest(benchmark::State& state, bool loaded) {
    World& world = TheWorld();
    static Target copy;  // loaded once, for both benchmarks' lifetime
    if (copy.nav->nodes.Count() == 0) LoadGrid(copy.nav, kName, std::strlen(kName));
    Nav* nav = loaded ? copy.nav : world.grid;
    std::mt19937 random(42);
    const float extent = static_cast<float>(kSide * kGrid) / 2;
    std::uniform_real_distribution<double> coordinate(-extent, extent);
    std::vector<double> points;
    for (int i = 0; i < 10000 * 3; ++i) points.push_back(i % 3 == 2 ? coordinate(random) / 64 : coordinate(random));
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.size(); i += 3) {
            KdResult* result = KdNearest(nav->kdTree, &points[i]);
            benchmark::DoNotOptimize(KdResultPayload(result));
            KdFreeResult(result);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
void BM_ClosestGenerated(benchmark::State& state) { Closest(state, false); }
void BM_ClosestLoaded(benchmark::State& state) { Closest(state, true); }

// RemoveNode on the loaded 10^6-node grid, next to Load/install (the same
// grid, the same run): the first node (every later one renumbered and put
// back into the tree) or one in the middle. Each iteration removes from a
// freshly loaded copy, loaded untimed.
void Remove(benchmark::State& state, bool first) {
    Target target;
    std::mt19937 random(5);
    for (auto _ : state) {
        state.PauseTiming();
        if (LoadGrid(target.nav, kName, std::strlen(kName)) != Status::kOk) state.SkipWithError("load failed");
        target.FreeDropped();
        const std::size_t count = target.nav->nodes.Count();
        Node* node = target.nav->nodes[first ? 0 : count / 4 + random() % (count / 2)];
        state.ResumeTiming();
        RemoveNode(target.nav, node);
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(kSide) * kSide * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_RemoveFirst(benchmark::State& state) { Remove(state, true); }
void BM_RemoveMiddle(benchmark::State& state) { Remove(state, false); }

// Load of a file of `n` nodes all at one point (every record zero, no
// links), as a hostile file can hold: every node lands on one chain of the
// k-d tree.
void BM_LoadOneSpot(benchmark::State& state) {
    World& world = TheWorld();
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string name = "spot-" + std::to_string(count) + ".grid";
    {
        std::vector<uint8_t> bytes(8 + 24 * count, 0);
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(count >> (8 * k));
        FileHandle file = world.fs->OpenFile(name.c_str(), "wb", nullptr);
        world.fs->WriteToFile(bytes.data(), static_cast<int>(bytes.size()), file);
        world.fs->CloseFile(file);
    }
    Target target;
    for (auto _ : state) {
        if (LoadGrid(target.nav, name.c_str(), name.size()) != Status::kOk) state.SkipWithError("load failed");
        state.PauseTiming();
        target.FreeDropped();
        state.ResumeTiming();
    }
    state.counters["kd_depth"] = static_cast<double>(KdDepth(target.nav->kdTree));
}

// Raw and module side by side in each iteration, in turn, their order
// swapped from one iteration to the next; the minimum of each is kept.
// `after` runs untimed after each module run.
template <typename Raw, typename Module, typename After>
void Paired(benchmark::State& state, Raw raw, Module module, After after) {
    using Clock = std::chrono::steady_clock;
    auto time = [](auto&& work) {
        const Clock::time_point start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    double rawBest = 1e300, moduleBest = 1e300;
    bool rawFirst = true;
    for (auto _ : state) {
        if (rawFirst) rawBest = std::min(rawBest, time(raw));
        moduleBest = std::min(moduleBest, time(module));
        after();
        if (!rawFirst) rawBest = std::min(rawBest, time(raw));
        rawFirst = !rawFirst;
    }
    state.counters["raw_ms"] = rawBest;
    state.counters["module_ms"] = moduleBest;
    state.counters["ratio"] = moduleBest / rawBest;
    state.counters["MB"] = TheWorld().Megabytes();
}

void BM_PairedSave(benchmark::State& state) {
    World& world = TheWorld();
    const std::string path = world.Path("raw.grid");
    Paired(
        state,
        [&] { RawWrite(state, path); },
        [&] {
            if (SaveGrid(world.grid, kName, std::strlen(kName)) != Status::kOk) state.SkipWithError("save failed");
        },
        [] {});
}

// The parsed nodes are freed outside the timed part (a load never frees
// nodes), as in Load/read+build.
void BM_PairedLoad(benchmark::State& state) {
    World& world = TheWorld();
    const std::string path = world.Path(kName);
    std::unique_ptr<GridFileContents> contents;
    Paired(
        state,
        [&] { RawRead(path); },
        [&] {
            contents = std::make_unique<GridFileContents>();
            if (GridFileRead(world.fs, kName, contents.get()) != Status::kOk) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(contents->nodes.Count());
        },
        [&] { contents.reset(); });
}

double Minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define QM_FILE_BENCH(function, label)                                                              \
    BENCHMARK(function)->Name(label)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(2)-> \
        ComputeStatistics("min", Minimum)->ReportAggregatesOnly(true)

QM_FILE_BENCH(BM_SaveWhole, "Save/whole");
QM_FILE_BENCH(BM_SaveEncode, "Save/encode");
QM_FILE_BENCH(BM_RawWrite, "Raw/write");
QM_FILE_BENCH(BM_LoadWhole, "Load/whole");
QM_FILE_BENCH(BM_LoadReadAndBuild, "Load/read+build");
QM_FILE_BENCH(BM_LoadRead, "Load/read");
QM_FILE_BENCH(BM_LoadBuild, "Load/build");
QM_FILE_BENCH(BM_LoadInstall, "Load/install");
QM_FILE_BENCH(BM_LoadInstallFromRoot, "Load/install-root");
QM_FILE_BENCH(BM_LoadInstallLinkedOnly, "Load/install-linked");
QM_FILE_BENCH(BM_RawRead, "Raw/read");
BENCHMARK(BM_PairedSave)->Name("Paired/save")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PairedLoad)->Name("Paired/load")->Unit(benchmark::kMillisecond)->Iterations(10);
QM_FILE_BENCH(BM_RemoveFirst, "Remove/first");
QM_FILE_BENCH(BM_RemoveMiddle, "Remove/middle");
QM_FILE_BENCH(BM_LoadOneSpot, "Load/one-spot")->Arg(80000)->Arg(1000000);
BENCHMARK(BM_ClosestGenerated)->Name("Closest/generated")->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("min", Minimum)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClosestLoaded)->Name("Closest/loaded")->Unit(benchmark::kMicrosecond)->Repetitions(5)->ComputeStatistics("min", Minimum)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
