// libFuzzer target for reading grid files: any byte string loads (Load has
// no way to refuse a readable file) into a grid whose records, links, ids,
// k-d tree, position index and links beside the slots are all in sync, made
// of no more nodes than the file holds records for; saved again and reloaded, it gives the same
// bytes. A second load over the first replaces it the same way.
// Build and run with fuzz/run-grid-fuzz (`make fuzz`).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/byte_buffer.h"
#include "engine/interfaces.h"
#include "engine/services.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/node_links.h"
#include "graph/position_index.h"
#include "persistence/grid_file.h"

namespace {

#define CHECK(condition) \
    do {                 \
        if (!(condition)) std::abort(); \
    } while (0)

// One file per name, in memory.
class MemoryFileSystem final : public IFileSystem {
public:
    std::map<std::string, std::vector<uint8_t>> files;

    FileHandle OpenFile(const char* name, const char* options, const char*) override {
        if (std::strcmp(options, "wb") != 0) return nullptr;
        files[name].clear();
        return new std::string(name);
    }
    int WriteToFile(const void* data, int size, FileHandle handle) override {
        auto& file = files[*static_cast<std::string*>(handle)];
        file.insert(file.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return size;
    }
    void CloseFile(FileHandle handle) override { delete static_cast<std::string*>(handle); }
    // From `startByte`, at most `maxBytes` (0: the rest), as the stand-in reads.
    bool ReadFileToBuffer(const char* name, const char*, ByteBuffer& buffer, int maxBytes, int startByte,
                          void*) override {
        auto it = files.find(name);
        if (it == files.end() || maxBytes < 0 || startByte < 0) return false;
        const std::vector<uint8_t>& file = it->second;
        const std::size_t from = std::min(file.size(), static_cast<std::size_t>(startByte));
        std::size_t size = file.size() - from;
        if (maxBytes > 0) size = std::min(size, static_cast<std::size_t>(maxBytes));
        return buffer.Put(file.data() + from, size);
    }
    bool RenameFile(const char* oldName, const char* newName, const char*) override {
        auto it = files.find(oldName);
        if (it == files.end()) return false;
        files[newName] = std::move(it->second);
        files.erase(it);
        return true;
    }
    void RemoveFile(const char* name, const char*) override { files.erase(name); }
};

// Records, links, ids and both spatial structures agree.
void CheckStructuresInSync(const Nav* nav, std::size_t fileBytes) {
    const std::size_t count = nav->nodes.Count();
    CHECK(nav->generated);
    CHECK(count <= (fileBytes + kGridFileNodeBytes - 1) / kGridFileNodeBytes);
    CHECK(KdSize(nav->kdTree) == count);
    CHECK(nav->positionIndex->Validate());
    for (std::size_t i = 0; i < count; ++i) {
        const Node* node = nav->nodes[i];
        CHECK(node->id == static_cast<int32_t>(i) && node->Owner() == nav && node->home == nav);
        CHECK(KdItemIs(nav->kdTree, i, node, node->pos.x, node->pos.y, node->pos.z));
        for (const Node* target : node->connections) CHECK(!target || IsCurrentNode(nav, target));
        if (const NodeLinks* links = LinksOf(node)) {
            CHECK(!links->items.empty());
            for (const NodeLink& link : links->items)
                CHECK(IsCurrentNode(nav, link.target) && link.target != node && link.cost >= 0.0f &&
                      std::isfinite(link.cost));
        }
    }
}

std::vector<Node*> Held(const Nav* nav) { return std::vector<Node*>(nav->nodes.begin(), nav->nodes.end()); }

}  // namespace

namespace {

// The int32 at `at` of the input, 0 past its end.
int32_t WordAt(const uint8_t* data, std::size_t size, std::size_t at) {
    uint32_t u = 0;
    for (std::size_t k = 0; k < 4; ++k)
        if (at + k < size) u |= static_cast<uint32_t>(data[at + k]) << (8 * k);
    return static_cast<int32_t>(u);
}

// True when the bytes are what a save writes: counts not below zero and the
// length 8 + 24 N + 12 L they make, then either the end or exactly one link
// section: "QMLK", version 1, its byte length B (whole 12-byte records), and
// B bytes that end the file.
bool IsGridFile(const uint8_t* data, std::size_t size) {
    if (size < 8) return false;
    const int64_t nodes = WordAt(data, size, 0);
    if (nodes < 0 || static_cast<uint64_t>(size) < 8 + 24 * static_cast<uint64_t>(nodes)) return false;
    const int64_t links = WordAt(data, size, 4 + 24 * static_cast<std::size_t>(nodes));
    if (links < 0) return false;
    const uint64_t plain = 8 + 24 * static_cast<uint64_t>(nodes) + 12 * static_cast<uint64_t>(links);
    if (static_cast<uint64_t>(size) == plain) return true;
    if (static_cast<uint64_t>(size) < plain + 12) return false;
    const std::size_t at = static_cast<std::size_t>(plain);
    const auto bytes = static_cast<uint32_t>(WordAt(data, size, at + 8));
    return std::memcmp(data + at, "QMLK", 4) == 0 && WordAt(data, size, at + 4) == 1 && bytes % 12 == 0 &&
           static_cast<uint64_t>(size) == plain + 12 + bytes;
}

// The input made a grid file: counts brought within what it holds, the bytes
// after the records dropped, so that every input also loads.
std::vector<uint8_t> Mended(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> file(data, data + size);
    file.resize(std::max<std::size_t>(file.size(), 8), 0);
    auto put = [&](std::size_t at, uint32_t v) {
        for (std::size_t k = 0; k < 4; ++k) file[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    const std::size_t nodes = std::min<std::size_t>(static_cast<uint32_t>(WordAt(data, size, 0)) & 0x7fffffff, (file.size() - 8) / 24);
    put(0, static_cast<uint32_t>(nodes));
    const std::size_t linksAt = 4 + 24 * nodes;
    const std::size_t links = std::min<std::size_t>(static_cast<uint32_t>(WordAt(data, size, linksAt)) & 0x7fffffff,
                                                    (file.size() - linksAt - 4) / 12);
    put(linksAt, static_cast<uint32_t>(links));
    file.resize(linksAt + 4 + 12 * links);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    MemoryFileSystem fs;
    fs.files["in.grid"] = std::vector<uint8_t>(data, data + size);
    Nav* nav = ConstructNav(32, EngineServices{});
    nav->fileSystem = &fs;
    nav->numDirections = NUM_DIRECTIONS_MAX;
    // A grid of its own first, which the load must replace, or keep when
    // the bytes are not a grid file.
    Node* own = AddNode(nav, Vector(1, 2, 3), Vector(0, 0, 1), NORTH, nullptr);

    const Status status = LoadGrid(nav, "in.grid", 7);
    if (!IsGridFile(data, size)) {
        CHECK(status == Status::kMalformed);
        CHECK(nav->nodes.Count() == 1 && nav->nodes[0] == own && !nav->generated);
        CHECK(KdSize(nav->kdTree) == 1 && nav->positionIndex->Validate());
        fs.files["in.grid"] = Mended(data, size);
        CHECK(LoadGrid(nav, "in.grid", 7) == Status::kOk);
    } else {
        CHECK(status == Status::kOk);
    }
    const std::size_t inBytes = fs.files["in.grid"].size();
    CheckStructuresInSync(nav, inBytes);

    // Saved with every direction and loaded again (over itself): the same bytes.
    CHECK(SaveGrid(nav, "out.grid", 8) == Status::kOk);
    const std::vector<uint8_t> saved = fs.files["out.grid"];
    const std::vector<Node*> first = Held(nav);
    CHECK(LoadGrid(nav, "out.grid", 8) == Status::kOk);
    CheckStructuresInSync(nav, saved.size());
    CHECK(nav->nodes.Count() == first.size());
    for (const Node* old : first) CHECK(old->Owner() == nullptr);
    CHECK(SaveGrid(nav, "again.grid", 10) == Status::kOk);
    CHECK(fs.files["again.grid"] == saved);

    // Read in small pieces (of a size the input picks), whose ends fall
    // anywhere within records and counts: the same grid.
    Nav* pieces = ConstructNav(32, EngineServices{});
    pieces->fileSystem = &fs;
    pieces->numDirections = NUM_DIRECTIONS_MAX;
    const std::size_t pieceBytes = size ? 1 + data[0] % 97 : 1;
    CHECK(LoadGrid(pieces, "in.grid", 7, pieceBytes) == Status::kOk);
    CheckStructuresInSync(pieces, inBytes);
    CHECK(SaveGrid(pieces, "pieces.grid", 11) == Status::kOk);
    CHECK(fs.files["pieces.grid"] == saved);
    CHECK(fs.files.size() == 4);  // no temporary file left

    FreeNav(pieces);
    FreeNav(nav);  // the dropped nodes too: the Nav is their home
    return 0;
}
