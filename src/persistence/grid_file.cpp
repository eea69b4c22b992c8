// Grid files: encoding, the write through a temporary name, parsing and
// installing. The model is in grid_file.h.
#include "persistence/grid_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstring>
#include <string>

#include "engine/base.h"
#include "engine/interfaces.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/position_index.h"
#include "graph/nav_lock.h"
#include "graph/node_links.h"

namespace {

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

// The id of `target`, a link target of `node` (the Nav's node number `i`),
// told without reading the target's record, or -1. A grid's records lie in
// the order its nodes were made, mostly one after another in large blocks,
// so a target made in the same block as `node` lies as many records from it
// in memory as in the node array: that number is taken from the two
// addresses and checked against the array, whose entries near `i` the pass
// reads anyway, while the target's own record (its id a cache line of its
// own, a column of the grid away) would wait on memory. A current node's id
// is its number in the array, so the id told is the one the record holds;
// a target elsewhere (another block, another Nav, removed) gives -1, and
// the caller reads its record.
int32_t IdByPlace(const Nav* nav, std::size_t i, const Node* node, const Node* target) {
    // As integers: the two records may lie in different blocks.
    const auto gap = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(target) -
                                                reinterpret_cast<std::uintptr_t>(node));
    const std::intptr_t k = static_cast<std::intptr_t>(i) + gap / static_cast<std::intptr_t>(sizeof(Node));
    if (k < 0 || static_cast<std::size_t>(k) >= nav->nodes.Count()) return -1;
    return nav->nodes[static_cast<std::size_t>(k)] == target ? static_cast<int32_t>(k) : -1;
}

// The little-endian int32 at `p` (for looking ahead without moving the read position).
int32_t DecodeInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Little-endian stores, so that the file is the same on any machine: one
// plain copy where the machine is little-endian, byte by byte elsewhere.
void StoreInt32(uint8_t* p, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &u, 4);
    } else {
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(u >> (8 * k));
    }
}
void StoreFloat32(uint8_t* p, float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    StoreInt32(p, bits);
}

// The piece buffer of a save, from the engine's allocator like every buffer
// of the module; freed on every way out.
struct PieceBuffer {
    uint8_t* data = static_cast<uint8_t*>(g_pMemAlloc->Alloc(kGridFileSavePieceBytes));
    PieceBuffer() = default;
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;
    ~PieceBuffer() { g_pMemAlloc->Free(data); }
};

bool IsDirectionNumber(int32_t d) { return d >= 0 && d < NUM_DIRECTIONS_MAX; }

// A link beside the slots that the section holds: one to a current node of
// the saving Nav (links are only ever made between a Nav's own nodes, and a
// removed node takes the links to it along).
bool SavedLink(const Nav* nav, const NodeLink& link) { return IsCurrentNode(nav, link.target); }
std::size_t SavedLinkCount(const Nav* nav, const Node* node) {
    std::size_t count = 0;
    for (const NodeLink& link : LinksOf(node)->items) count += SavedLink(nav, link);
    return count;
}

}  // namespace

void GridFileContents::Release() {
    for (Node* node : nodes) FreeNodeLinks(node);
    nodes.Purge();
    pool.Release();
}

void GridFileEncoder::Start(const Nav* nav) {
    nav_ = nav;
    count_ = nav->nodes.Count();
    numDirections_ = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
    next_ = 0;
    links_ = 0;
    // The node records alone already too many bytes: refused before any is written.
    stage_ = count_ > (kGridFileMaxBytes - 2 * kGridFileCountBytes) / kGridFileNodeBytes ? kTooLarge : kNodeCount;
}

std::size_t GridFileEncoder::Next(uint8_t* out, std::size_t capacity, GrowableArray<GridFileForeignTarget>* foreign) {
    uint8_t* at = out;
    uint8_t* const end = out + capacity;
    // Whole records only, so a piece never ends inside one and the foreign
    // entries' offsets stay within the piece that holds them.
    if (stage_ == kNodeCount && end - at >= static_cast<std::ptrdiff_t>(kGridFileCountBytes)) {
        StoreInt32(at, static_cast<int32_t>(count_));
        at += kGridFileCountBytes;
        stage_ = kNodes;
    }
    if (stage_ == kNodes) {
        const Nav* nav = nav_;
        std::size_t i = next_;
        std::size_t links = links_;
        const std::size_t fit = static_cast<std::size_t>(end - at) / kGridFileNodeBytes;
        const std::size_t stop = std::min(count_, i + fit);
        for (; i < stop; ++i) {
            if (i + kPrefetchAhead < count_) PrefetchRecord(nav->nodes[i + kPrefetchAhead]);
            const Node* node = nav->nodes[i];
            // Read before any store: bytes stored may alias anything, so the
            // compiler would read each field again after each store.
            const Vector pos = node->pos;
            const Vector normal = node->normal;
            for (int d = 0; d < numDirections_; ++d) links += node->connections[d] != nullptr;
            if (LinksOf(node)) sectionLinks_ += SavedLinkCount(nav, node);
            StoreFloat32(at, pos.x);
            StoreFloat32(at + 4, pos.y);
            StoreFloat32(at + 8, pos.z);
            StoreFloat32(at + 12, normal.x);
            StoreFloat32(at + 16, normal.y);
            StoreFloat32(at + 20, normal.z);
            at += kGridFileNodeBytes;
        }
        next_ = i;
        links_ = links;
        if (i == count_) {
            next_ = 0;
            const std::size_t bytes = 2 * kGridFileCountBytes + count_ * kGridFileNodeBytes;
            // Checked once the links are counted: a file the file system
            // could not take in sizes of int is refused (no grid comes near).
            stage_ = links_ > (kGridFileMaxBytes - bytes) / kGridFileLinkBytes ? kTooLarge : kLinkCount;
            if (stage_ == kLinkCount && sectionLinks_ > 0) {
                const std::size_t plain = bytes + links_ * kGridFileLinkBytes;
                if (kGridFileMaxBytes - plain < kGridFileLinkSectionHeaderBytes ||
                    sectionLinks_ > (kGridFileMaxBytes - plain - kGridFileLinkSectionHeaderBytes) / kGridFileSectionLinkBytes)
                    stage_ = kTooLarge;
            }
        }
    }
    if (stage_ == kLinkCount && end - at >= static_cast<std::ptrdiff_t>(kGridFileCountBytes)) {
        StoreInt32(at, static_cast<int32_t>(links_));
        at += kGridFileCountBytes;
        stage_ = links_ > 0 ? kLinks : AfterSlotLinks();
    }
    if (stage_ == kLinks) {
        const Nav* nav = nav_;
        const int numDirections = numDirections_;
        // Room for all of a node's links, so a node's records are never
        // split between two pieces.
        const auto nodeRoom = static_cast<std::ptrdiff_t>(kGridFileLinkBytes) * numDirections;
        std::size_t i = next_;
        for (; i < count_ && end - at >= nodeRoom; ++i) {
            // A link's target is a node of its own, mostly far from the
            // source in memory (on a depth-first grid the one beside it is a
            // column's length away), and reading its id would wait on memory
            // for each link. Most ids are told by the target's place (see
            // IdByPlace); the other targets of a node a few ahead are
            // fetched meanwhile.
            if (i + 2 * kPrefetchAhead < count_) __builtin_prefetch(&nav->nodes[i + 2 * kPrefetchAhead]->connections);
            if (i + kPrefetchAhead < count_) {
                const std::size_t a = i + kPrefetchAhead;
                const Node* ahead = nav->nodes[a];
                for (int d = 0; d < numDirections; ++d)
                    if (const Node* target = ahead->connections[d])
                        if (IdByPlace(nav, a, ahead, target) < 0) __builtin_prefetch(&target->id);
            }
            const Node* node = nav->nodes[i];
            // A current node's id is its number in the array: reading it
            // from the record would fetch a cache line the links do not
            // need.
            const auto source = static_cast<int32_t>(i);
            // Copied before any store, as the node records above.
            Node* targets[NUM_DIRECTIONS_MAX];
            std::memcpy(targets, node->connections, sizeof targets);
            for (int d = 0; d < numDirections; ++d) {
                const Node* target = targets[d];
                if (!target) continue;
                StoreInt32(at, d);
                StoreInt32(at + 4, source);
                const int32_t placed = IdByPlace(nav, i, node, target);
                if (placed >= 0) {
                    StoreInt32(at + 8, placed);
                    at += kGridFileLinkBytes;
                    continue;
                }
                // The target's id as it stands, also for a target outside
                // this Nav: the layout has no way to say "elsewhere", and the
                // reader skips ids that name no node of the file. A current
                // node of this Nav is told by the array alone, which spares
                // reading its home; any other target's home decides, and the
                // id of a target whose home is another Nav is guarded by that
                // Nav's lock, read later.
                if (foreign && !IsCurrentNode(nav, target) && target->home != nav) {
                    foreign->AddToTail({static_cast<std::size_t>(at + 8 - out), target});
                    StoreInt32(at + 8, -1);
                } else {
                    StoreInt32(at + 8, target->id);
                }
                at += kGridFileLinkBytes;
            }
        }
        next_ = i;
        if (i == count_) {
            next_ = 0;
            stage_ = AfterSlotLinks();
        }
    }
    if (stage_ == kSectionHeader || stage_ == kSectionLinks) at = NextSection(at, end);
    return static_cast<std::size_t>(at - out);
}

uint8_t* GridFileEncoder::NextSection(uint8_t* at, uint8_t* end) {
    if (stage_ == kSectionHeader && end - at >= static_cast<std::ptrdiff_t>(kGridFileLinkSectionHeaderBytes)) {
        std::memcpy(at, kGridFileLinkSectionMarker, 4);
        StoreInt32(at + 4, static_cast<int32_t>(kGridFileLinkSectionVersion));
        StoreInt32(at + 8, static_cast<int32_t>(sectionLinks_ * kGridFileSectionLinkBytes));
        at += kGridFileLinkSectionHeaderBytes;
        stage_ = kSectionLinks;
        next_ = 0;
        nextLink_ = 0;
    }
    if (stage_ != kSectionLinks) return at;
    const Nav* nav = nav_;
    std::size_t i = next_;
    std::size_t k = nextLink_;
    // Record by record: a node may hold more links than a piece.
    while (i < count_ && end - at >= static_cast<std::ptrdiff_t>(kGridFileSectionLinkBytes)) {
        const Node* node = nav->nodes[i];
        const NodeLinks* links = LinksOf(node);
        if (!links || k >= links->items.size()) {
            ++i;
            k = 0;
            continue;
        }
        const NodeLink link = links->items[k++];
        if (!SavedLink(nav, link)) continue;
        StoreInt32(at, node->id);
        StoreInt32(at + 4, link.target->id);
        StoreFloat32(at + 8, link.cost);
        at += kGridFileSectionLinkBytes;
    }
    next_ = i;
    nextLink_ = k;
    if (i == count_) stage_ = kDone;
    return at;
}

bool GridFileEncode(const Nav* nav, ByteBuffer* out) {
    GridFileEncoder encoder;
    encoder.Start(nav);
    uint8_t piece[16384];
    while (const std::size_t size = encoder.Next(piece, sizeof piece, nullptr))
        if (!out->Put(piece, size)) return false;
    return encoder.Complete();
}

void GridFileFillForeignTargets(const GrowableArray<GridFileForeignTarget>& foreign, uint8_t* piece) {
    for (const GridFileForeignTarget& entry : foreign) {
        int32_t id;
        {
            NavReadLock lock(entry.target->home);
            id = entry.target->id;
        }
        StoreInt32(piece + entry.offset, id);
    }
}

namespace {

float DecodeFloat32(const uint8_t* p) {
    const int32_t bits = DecodeInt32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// One piece of the file as the source gave it, and whether the file ends in
// it (the source gave fewer bytes than asked for).
struct Piece {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    bool last = false;

    bool Read(GridFileSource& source, std::size_t offset, std::size_t want) {
        if (!source.Read(offset, want, &data, &size)) return false;
        if (size > want) size = want;
        last = size < want;
        return true;
    }
};

// The whole file in memory, served without copying.
class MemorySource final : public GridFileSource {
public:
    MemorySource(const uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool Read(std::size_t offset, std::size_t size, const uint8_t** data, std::size_t* got) override {
        const std::size_t from = std::min(offset, size_);
        *data = bytes_ + from;
        *got = std::min(size, size_ - from);
        return true;
    }

private:
    const uint8_t* bytes_;
    std::size_t size_;
};

// A file read through the engine's file system, one piece per call, into
// one buffer that every piece reuses (the file is not held whole: for a
// large grid its fresh pages cost more than reading it).
class FileSystemSource final : public GridFileSource {
public:
    FileSystemSource(IFileSystem* fileSystem, const char* name) : fileSystem_(fileSystem), name_(name) {}
    bool Read(std::size_t offset, std::size_t size, const uint8_t** data, std::size_t* got) override {
        // The file system counts in int: what lies beyond its reach cannot
        // be read, and a file going on there is refused rather than cut.
        constexpr auto kReach = static_cast<std::size_t>(INT_MAX);
        if (offset > kReach) return false;
        const std::size_t asked = std::min(size, kReach - offset);
        if (asked == 0 && size > 0) return false;
        buffer_.Clear();
        // Through "MOD", from `offset`, at most `asked` bytes.
        if (!fileSystem_->ReadFileToBuffer(name_, "MOD", buffer_, static_cast<int>(asked), static_cast<int>(offset),
                                           nullptr))
            return false;
        *data = buffer_.Data();
        *got = std::min(buffer_.Size(), asked);
        return !(asked < size && *got == asked);
    }

private:
    IFileSystem* fileSystem_;
    const char* name_;
    ByteBuffer buffer_;
};

// Applies one link record (direction, source id, target id) to the parsed
// nodes, or counts it skipped.
void ApplyLinkRecord(GridFileContents* out, int32_t direction, int32_t source, int32_t target) {
    const auto limit = static_cast<int64_t>(out->nodes.Count());
    if (!IsDirectionNumber(direction) || source < 0 || source >= limit || target < 0 || target >= limit) {
        ++out->linksSkipped;
        return;
    }
    // Only this one slot: the link back, if any, has its own record.
    out->nodes[static_cast<std::size_t>(source)]->connections[direction] = out->nodes[static_cast<std::size_t>(target)];
    ++out->linksApplied;
}

}  // namespace

// Bytes a read of link records asks for beyond its records: the link
// section's header, so that the read that ends a plain file shows it ends
// there (shorter than asked) and no read is spent looking for a section.
constexpr std::size_t kSectionPeek = kGridFileLinkSectionHeaderBytes;

namespace {

// The parse's verdict on a file that is not a grid file, with the reason
// Load gives the console.
Status Refuse(GridFileContents* out, std::string reason) {
    out->refusal = std::move(reason);
    return Status::kMalformed;
}

}  // namespace

Status GridFileParseTail(GridFileSource& source, std::size_t offset, std::size_t held, bool ended,
                                 GridFileContents* out, std::size_t pieceBytes) {
    // What follows the link records is either the end of the file or
    // exactly one well-formed link section, as a save writes them; anything
    // else is not one a save wrote, whatever its records say.
    if (held == 0 && ended) return Status::kOk;
    return GridFileReadLinkSection(source, offset, out, pieceBytes);
}

namespace {

// True for a file longer than a grid file can be: the file system counts
// its bytes in int, so no such file is read or written.
bool TooManyFor(std::size_t bytes) { return bytes > kGridFileMaxBytes; }

Status TooManyLinks(GridFileContents* out, int32_t links) {
    return Refuse(out, "it states " + std::to_string(links) + " links, more than a grid file can hold");
}

// Whether the file holds the `stated` node records, the link count and the
// link records it states, asked at their ends alone (a few bytes each):
// Status::kOk, or the refusal the parse would reach once it came there.
Status CheckReach(GridFileSource& source, std::size_t stated, GridFileContents* out) {
    const std::size_t linksBegin = kGridFileCountBytes + stated * kGridFileNodeBytes;
    const uint8_t* data = nullptr;
    std::size_t got = 0;
    // The last byte of the node records and the link count after it.
    if (!source.Read(linksBegin - 1, 1 + kGridFileCountBytes, &data, &got)) return Status::kReadFailed;
    if (got == 0) return Refuse(out, "it ends within the " + std::to_string(stated) + " node records it states");
    if (got < 1 + kGridFileCountBytes) return Refuse(out, "it ends before the link count");
    const int32_t links = DecodeInt32(data + 1);
    if (links < 0) return Refuse(out, "it states " + std::to_string(links) + " links");
    const std::size_t end = linksBegin + kGridFileCountBytes + static_cast<std::size_t>(links) * kGridFileLinkBytes;
    if (TooManyFor(end)) return TooManyLinks(out, links);
    if (!source.Read(end - 1, 1, &data, &got)) return Status::kReadFailed;
    if (got == 0) return Refuse(out, "it ends within the " + std::to_string(links) + " link records it states");
    return Status::kOk;
}

}  // namespace

Status GridFileParseFrom(GridFileSource& source, GridFileContents* out, std::size_t pieceBytes) {
    // Pieces hold whole records, so no record is split between two reads.
    const std::size_t nodesPerPiece = std::max<std::size_t>(1, pieceBytes / kGridFileNodeBytes);
    const std::size_t linksPerPiece = std::max<std::size_t>(1, pieceBytes / kGridFileLinkBytes);

    // The node count and the first node records.
    Piece piece;
    if (!piece.Read(source, 0, kGridFileCountBytes + nodesPerPiece * kGridFileNodeBytes)) return Status::kReadFailed;
    if (piece.size < kGridFileCountBytes) return Refuse(out, "it ends within the node count");
    out->statedNodes = DecodeInt32(piece.data);
    if (out->statedNodes < 0) return Refuse(out, "it states " + std::to_string(out->statedNodes) + " nodes");
    const auto stated = static_cast<std::size_t>(out->statedNodes);
    if (TooManyFor(kGridFileCountBytes * 2 + stated * kGridFileNodeBytes))
        return Refuse(out, "it states " + std::to_string(stated) + " nodes, more than a grid file can hold");
    // Node records beyond the first piece: the file must go on as far as
    // the counts say before any node is made, or a file cut short (or a
    // count beyond it) would cost memory for every record it does hold.
    if (!piece.last && stated > nodesPerPiece) {
        const Status reach = CheckReach(source, stated, out);
        if (reach != Status::kOk) return reach;
        if (!piece.Read(source, 0, kGridFileCountBytes + nodesPerPiece * kGridFileNodeBytes))
            return Status::kReadFailed;
        if (piece.size < kGridFileCountBytes || DecodeInt32(piece.data) != out->statedNodes)
            return Refuse(out, "it changed while it was read");
    }
    // Room for what the first piece can hold; a file holding more grows the
    // list as its records come.
    out->nodes.EnsureCapacity(std::min(stated, nodesPerPiece));
    std::size_t at = kGridFileCountBytes;
    for (;;) {
        const std::size_t records = std::min(stated - out->nodes.Count(), (piece.size - at) / kGridFileNodeBytes);
        for (std::size_t i = 0; i < records; ++i) {
            const uint8_t* record = piece.data + at + i * kGridFileNodeBytes;
            const Vector position(DecodeFloat32(record), DecodeFloat32(record + 4), DecodeFloat32(record + 8));
            const Vector normal(DecodeFloat32(record + 12), DecodeFloat32(record + 16), DecodeFloat32(record + 20));
            out->nodes.AddToTail(ConstructNode(out->pool, position, normal, nullptr));
        }
        at += records * kGridFileNodeBytes;
        if (out->nodes.Count() == stated) break;
        if (piece.last)
            return Refuse(out, "it ends within the " + std::to_string(stated) + " node records it states");
        if (!piece.Read(source, kGridFileCountBytes + out->nodes.Count() * kGridFileNodeBytes,
                        nodesPerPiece * kGridFileNodeBytes))
            return Status::kReadFailed;
        at = 0;
    }

    // The link count and the link records behind the nodes: on in the same
    // piece when it holds the count (a small file is one read), else from a
    // piece of their own.
    const std::size_t linksBegin = kGridFileCountBytes + stated * kGridFileNodeBytes;
    if (piece.size - at < kGridFileCountBytes && !piece.last) {
        if (!piece.Read(source, linksBegin, kGridFileCountBytes + linksPerPiece * kGridFileLinkBytes + kSectionPeek))
            return Status::kReadFailed;
        at = 0;
    }
    if (piece.size - at < kGridFileCountBytes) return Refuse(out, "it ends before the link count");
    out->statedLinks = DecodeInt32(piece.data + at);
    at += kGridFileCountBytes;
    if (out->statedLinks < 0) return Refuse(out, "it states " + std::to_string(out->statedLinks) + " links");
    const auto links = static_cast<std::size_t>(out->statedLinks);
    if (TooManyFor(linksBegin + kGridFileCountBytes + links * kGridFileLinkBytes))
        return TooManyLinks(out, out->statedLinks);
    const auto limit = static_cast<int64_t>(stated);
    std::size_t done = 0;
    for (;;) {
        const std::size_t available = piece.size - at;
        const std::size_t records = std::min(links - done, available / kGridFileLinkBytes);
        for (std::size_t i = 0; i < records; ++i) {
            const uint8_t* record = piece.data + at + i * kGridFileLinkBytes;
            // The node a record a few ahead writes to, fetched meanwhile:
            // loaded nodes were made long before their links are read back.
            if ((i + kPrefetchAhead + 1) * kGridFileLinkBytes <= available) {
                const int32_t ahead = DecodeInt32(record + kPrefetchAhead * kGridFileLinkBytes + 4);
                if (ahead >= 0 && ahead < limit) __builtin_prefetch(&out->nodes[static_cast<std::size_t>(ahead)]->connections);
            }
            ApplyLinkRecord(out, DecodeInt32(record), DecodeInt32(record + 4), DecodeInt32(record + 8));
        }
        done += records;
        at += records * kGridFileLinkBytes;
        if (done == links) break;
        if (piece.last)
            return Refuse(out, "it ends within the " + std::to_string(links) + " link records it states");
        if (!piece.Read(source, linksBegin + kGridFileCountBytes + done * kGridFileLinkBytes,
                        linksPerPiece * kGridFileLinkBytes + kSectionPeek))
            return Status::kReadFailed;
        at = 0;
    }
    return GridFileParseTail(source, linksBegin + kGridFileCountBytes + links * kGridFileLinkBytes, piece.size - at,
                             piece.last, out, pieceBytes);
}

namespace {

// Applies one record of the link section, or counts it skipped.
void ApplySectionLink(GridFileContents* out, int32_t source, int32_t target, float cost) {
    const auto limit = static_cast<int64_t>(out->nodes.Count());
    if (source < 0 || source >= limit || target < 0 || target >= limit || source == target || !(cost >= 0.0f) ||
        !std::isfinite(cost)) {
        ++out->sectionLinksSkipped;
        return;
    }
    AddNodeLink(out->nodes[static_cast<std::size_t>(source)], out->nodes[static_cast<std::size_t>(target)], cost);
    ++out->sectionLinksApplied;
}

}  // namespace

Status GridFileReadLinkSection(GridFileSource& source, std::size_t offset, GridFileContents* out,
                                       std::size_t pieceBytes) {
    Piece piece;
    if (!piece.Read(source, offset, kGridFileLinkSectionHeaderBytes)) return Status::kReadFailed;
    if (piece.size == 0) return Status::kOk;  // the plain layout: nothing after the links
    if (piece.size < kGridFileLinkSectionHeaderBytes || std::memcmp(piece.data, kGridFileLinkSectionMarker, 4) != 0)
        return Refuse(out, "bytes follow its link records");
    const auto version = static_cast<uint32_t>(DecodeInt32(piece.data + 4));
    if (version != kGridFileLinkSectionVersion)
        return Refuse(out, "its link section has version " + std::to_string(version) + ", not " +
                               std::to_string(kGridFileLinkSectionVersion));
    const auto bytes = static_cast<uint32_t>(DecodeInt32(piece.data + 8));
    if (bytes % kGridFileSectionLinkBytes != 0)
        return Refuse(out, "its link section states " + std::to_string(bytes) + " bytes, not whole records");
    // The file must end exactly where the section says: a section cut short
    // or followed by more bytes is not the one that was written.
    const std::size_t records = bytes / kGridFileSectionLinkBytes;
    const std::size_t begin = offset + kGridFileLinkSectionHeaderBytes;
    if (TooManyFor(begin + bytes))
        return Refuse(out, "its link section states " + std::to_string(bytes) + " bytes, more than a grid file can hold");
    const std::size_t perPiece = std::max<std::size_t>(1, pieceBytes / kGridFileSectionLinkBytes);
    if (!piece.Read(source, begin + bytes, 1)) return Status::kReadFailed;
    if (piece.size != 0) return Refuse(out, "bytes follow its link section");
    if (records > 0) {
        if (!piece.Read(source, begin + bytes - 1, 1)) return Status::kReadFailed;
        if (piece.size != 1) return Refuse(out, "it ends within its link section");
    }
    for (std::size_t done = 0; done < records;) {
        const std::size_t want = std::min(perPiece, records - done);
        if (!piece.Read(source, begin + done * kGridFileSectionLinkBytes, want * kGridFileSectionLinkBytes))
            return Status::kReadFailed;
        if (piece.size != want * kGridFileSectionLinkBytes) return Refuse(out, "it changed while it was read");
        for (std::size_t i = 0; i < want; ++i) {
            const uint8_t* record = piece.data + i * kGridFileSectionLinkBytes;
            ApplySectionLink(out, DecodeInt32(record), DecodeInt32(record + 4), DecodeFloat32(record + 8));
        }
        done += want;
    }
    out->linkSection = GridFileContents::LinkSection::kRead;
    return Status::kOk;
}

Status GridFileRead(IFileSystem* fileSystem, const char* name, GridFileContents* out, std::size_t pieceBytes) {
    FileSystemSource source(fileSystem, name);
    return GridFileParseFrom(source, out, pieceBytes);
}

Status GridFileParse(const ByteBuffer& bytes, GridFileContents* out) {
    MemorySource source(bytes.Data(), bytes.Size());
    // One piece: the whole file is already in memory.
    return GridFileParseFrom(source, out, bytes.Size() + kGridFileNodeBytes);
}

void GridFileInstall(Nav* nav, GridFileContents* contents) {
    const std::size_t count = contents->nodes.Count();
    // Room first, while the grid is still the old one: a refusal leaves it.
    nav->nodes.EnsureCapacity(count);
    nav->madeNodes.EnsureRoom(count);
    nav->positionIndex->Reserve(count);
    ReserveTreeRoom(nav, count);
    ClearNodes(nav);
    KdClear(nav->kdTree);
    nav->nodePool.Adopt(contents->pool);
    for (std::size_t i = 0; i < count; ++i) {
        Node* node = contents->nodes[i];
        AppendNode(nav, node);
        // A file saved from a generation lists the nodes depth first and
        // links every node to the one it was reached from, which comes
        // earlier, so the node's place in the tree is nearly always just
        // below a linked neighbour's item (else a grid neighbour's).
        InsertIntoTreeNear(nav, i);
    }
    // The records belong to the Nav now: drop them from the contents
    // without freeing.
    contents->nodes.Purge();
    nav->generated = true;
}

Status SaveGrid(Nav* nav, const char* name, std::size_t nameLength) {
    if (!UsableName(name, nameLength)) return Status::kBadName;
    GridFileEncoder encoder;
    IFileSystem* fileSystem;
    {
        NavReadLock lock(nav);
        if (nav->generating) return Status::kGenerating;
        encoder.Start(nav);
        fileSystem = nav->fileSystem;
    }
    if (encoder.TooLarge()) return Status::kTooLarge;
    if (!fileSystem) return Status::kOpenFailed;
    PieceBuffer piece;
    if (!piece.data) return Status::kOutOfMemory;
    const std::string temporary = std::string(name) + kGridFileTempSuffix;
    // A temporary of this name can only be left over from a save that was
    // ended before it could rename or remove it (the server was killed):
    // removed first, so that it neither stays behind nor, were it a link to
    // some other file, has that file written through it.
    fileSystem->RemoveFile(temporary.c_str(), nullptr);
    // "wb" and no path id: the default write location, as every server saves.
    FileHandle file = fileSystem->OpenFile(temporary.c_str(), "wb", nullptr);
    if (!file) return Status::kOpenFailed;
    // The file goes out piece by piece through the one small buffer: each
    // piece is encoded under the Nav's lock and written after releasing it,
    // so the file system is never called with a lock held and a path search
    // waits for one piece at most, not for the disk. The pieces make one
    // grid because nothing that changes what a file holds (nodes, links,
    // positions, normals, ids, the direction count) can run meanwhile: the
    // script methods that change them run on the script thread, which is
    // here, and a generation run, the only change made on a worker, is
    // started by the script thread alone and was refused above; a path
    // search holds the lock but changes only its search fields. Should the
    // Nav be seen generating or with another node count all the same, the
    // save fails rather than write a file of two grids.
    GrowableArray<GridFileForeignTarget> foreign;
    Status status = Status::kOk;
    for (;;) {
        std::size_t size;
        {
            NavReadLock lock(nav);
            if (nav->generating || nav->nodes.Count() != encoder.NodeCount()) {
                status = Status::kChanged;
                break;
            }
            size = encoder.Next(piece.data, kGridFileSavePieceBytes, &foreign);
        }
        if (size == 0) break;
        // Links into other Navs (made with ConnectTo across grids) are rare;
        // their targets' ids are taken under their own locks, one at a time,
        // so no two locks are held at once.
        GridFileFillForeignTargets(foreign, piece.data);
        foreign.RemoveAll();
        if (fileSystem->WriteToFile(piece.data, static_cast<int>(size), file) != static_cast<int>(size)) {
            status = Status::kShortWrite;
            break;
        }
    }
    // With pieces of this size the encoder stops short of the end only for
    // a file too large.
    static_assert(kGridFileSavePieceBytes >= kGridFileLinkBytes * NUM_DIRECTIONS_MAX, "room for a node's links");
    if (status == Status::kOk && !encoder.Complete()) status = Status::kTooLarge;
    fileSystem->CloseFile(file);
    if (status != Status::kOk) {
        fileSystem->RemoveFile(temporary.c_str(), nullptr);
        return status;
    }
    if (!fileSystem->RenameFile(temporary.c_str(), name, nullptr)) {
        fileSystem->RemoveFile(temporary.c_str(), nullptr);
        return Status::kRenameFailed;
    }
    return Status::kOk;
}

namespace {

// Load answers a script with one boolean: why a file was refused goes to the
// console. The name is the script's, so bytes that would start a line of
// their own or steer a terminal are shown as '?'.
void ReportRefusedFile(const char* name, const std::string& reason) {
    std::string text = "Load: \"";
    for (const char* c = name; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        text += byte < 0x20 || byte == 0x7f ? '?' : *c;
    }
    text += "\" is not a grid file: " + reason + "\n";
    Msg(text.c_str());
}

}  // namespace

Status LoadGrid(Nav* nav, const char* name, std::size_t nameLength, std::size_t pieceBytes) {
    if (!UsableName(name, nameLength)) return Status::kBadName;
    IFileSystem* fileSystem;
    {
        NavReadLock lock(nav);
        if (nav->generating) return Status::kGenerating;
        fileSystem = nav->fileSystem;
    }
    if (!fileSystem) return Status::kReadFailed;
    // Piece by piece through "MOD", each parsed as it comes. Only the script
    // thread writes grid files (Save), and it is here, so the file stays
    // the same between pieces unless something outside the server replaces
    // it meanwhile; any mix of bytes parses safely all the same.
    GridFileContents contents;
    const Status read = GridFileRead(fileSystem, name, &contents, pieceBytes);
    if (read == Status::kMalformed) ReportRefusedFile(name, contents.refusal);
    if (read != Status::kOk) return read;
    NavLock lock(nav);
    // Only the script thread starts a generation run, so none began while
    // the file was read; the check stays for callers on other threads.
    if (nav->generating) return Status::kGenerating;
    GridFileInstall(nav, &contents);
    return Status::kOk;
}
