#include "graph/position_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "graph/column_hash.h"
#include "graph/nav.h"

namespace {

// Cell numbers are clamped to +-2^52 so that the conversion to int64 is always
// defined and the neighbour arithmetic (+-1) cannot overflow. Coordinates
// beyond that many cells (only absurd ones: |x| > 2^52 * w) share the edge
// cells, which costs speed there, never correctness: clamping is monotone.
constexpr double kCellLimit = 4503599627370496.0;  // 2^52

constexpr int32_t kMinBuckets = 16;

// One node's single-precision test of the literal scan.
inline bool WithinTolerance(const Vector& a, const Vector& b, float tolerance) {
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance &&
           std::fabs(a.z - b.z) < tolerance;
}

inline bool IsFinite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

NodePositionIndex::NodePositionIndex(const GrowableArray<Node*>* nodes, int32_t gridSize) : nodes_(nodes) {
    Rebuild(gridSize);
}

float NodePositionIndex::ToleranceFor(int32_t gridSize) {
    return static_cast<float>(static_cast<double>(gridSize) * 0.45);
}

int64_t NodePositionIndex::CellOf(double coordinate) const {
    const double cell = std::floor(coordinate / cellWidth_);
    if (std::isnan(cell)) return 0;
    if (cell > kCellLimit) return static_cast<int64_t>(kCellLimit);
    if (cell < -kCellLimit) return -static_cast<int64_t>(kCellLimit);
    return static_cast<int64_t>(cell);
}

int32_t NodePositionIndex::BucketOfCell(int64_t cx, int64_t cy) const {
    // Columns come in tiles of 4 x 4 that share one run of 16 buckets (one
    // cache line of heads), so the 2 x 2 columns of a lookup mostly cost one
    // line; the tiles are hashed. Unsigned: wrap-around is meant.
    const auto ux = static_cast<uint64_t>(cx), uy = static_cast<uint64_t>(cy);
    uint64_t h = HashColumn(ux >> 2, uy >> 2);
    h = (h << 4) | ((ux & 3) << 2) | (uy & 3);
    return static_cast<int32_t>(h & static_cast<uint64_t>(heads_.Count() - 1));
}

int32_t NodePositionIndex::BucketOf(const Vector& position) const {
    // Without a positive tolerance nothing is ever found: one bucket will do.
    if (!(tolerance_ > 0.0f) || !IsFinite(position)) return 0;
    return BucketOfCell(CellOf(position.x), CellOf(position.y));
}

void NodePositionIndex::Link(int32_t id, int32_t bucket) {
    next_[id] = heads_[bucket];
    heads_[bucket] = id;
}

bool NodePositionIndex::UnlinkFrom(int32_t id, int32_t bucket) {
    for (int32_t* at = &heads_[bucket]; *at != -1; at = &next_[*at]) {
        if (*at != id) continue;
        *at = next_[id];
        next_[id] = -1;
        return true;
    }
    return false;
}

void NodePositionIndex::Unlink(int32_t id) {
    // Filed under the bucket of its position, unless that was written
    // behind the index's back: then it is looked for everywhere.
    if (UnlinkFrom(id, BucketOf((*nodes_)[static_cast<std::size_t>(id)]->pos))) return;
    for (std::size_t b = 0; b < heads_.Count(); ++b)
        if (UnlinkFrom(id, static_cast<int32_t>(b))) return;
}

void NodePositionIndex::Relink() {
    const std::size_t count = next_.Count();
    // Load factor at most 1: grow to the next power of two that holds them all.
    std::size_t buckets = kMinBuckets;
    while (buckets < count) buckets *= 2;
    heads_.RemoveAll();
    heads_.EnsureCapacity(buckets);
    for (std::size_t b = 0; b < buckets; ++b) heads_.AddToTail(-1);
    for (std::size_t i = 0; i < count; ++i) {
        const auto id = static_cast<int32_t>(i);
        Link(id, BucketOf((*nodes_)[i]->pos));
    }
}

void NodePositionIndex::Rebuild(int32_t gridSize) {
    gridSize_ = gridSize;
    tolerance_ = ToleranceFor(gridSize);
    cellWidth_ = 2.0 * static_cast<double>(tolerance_);
    const std::size_t count = nodes_->Count();
    next_.RemoveAll();
    next_.EnsureCapacity(count);
    for (std::size_t i = 0; i < count; ++i) next_.AddToTail(-1);
    Relink();
}

void NodePositionIndex::Clear() {
    next_.RemoveAll();
    Relink();  // empties the buckets (and shrinks the table to its minimum)
}

void NodePositionIndex::Reserve(std::size_t count) {
    if (count > next_.Count()) next_.EnsureRoom(count - next_.Count());
    // Called for every node added: the bucket count's power of two in one
    // step, not a loop.
    heads_.EnsureCapacity(std::max<std::size_t>(kMinBuckets, std::bit_ceil(count)));
}

void NodePositionIndex::Append(int32_t id) {
    next_.AddToTail(-1);
    if (next_.Count() > heads_.Count()) {
        Relink();
    } else {
        Link(id, BucketOf((*nodes_)[static_cast<std::size_t>(id)]->pos));
    }
}

void NodePositionIndex::Move(int32_t id, const Vector& position) {
    const int32_t bucket = BucketOf(position);
    if (bucket == BucketOf((*nodes_)[static_cast<std::size_t>(id)]->pos)) return;
    Unlink(id);
    Link(id, bucket);
}

void NodePositionIndex::Erase(int32_t id) {
    Unlink(id);
    next_.Remove(static_cast<std::size_t>(id));
    for (int32_t& link : next_)
        if (link > id) --link;
    for (int32_t& head : heads_)
        if (head > id) --head;
}

Node* NodePositionIndex::Find(const Vector& position) const { return FindWithin(position, SIZE_MAX); }

Node* NodePositionIndex::FindWithin(const Vector& position, std::size_t maxVisits) const {
    const float t = tolerance_;
    // The scan's test fails for every node when t <= 0 and for every
    // coordinate difference that is NaN or infinite.
    if (!(t > 0.0f) || !IsFinite(position)) return nullptr;
    const double reach = static_cast<double>(t);
    const int64_t lowX = CellOf(static_cast<double>(position.x) - reach);
    const int64_t highX = CellOf(static_cast<double>(position.x) + reach);
    const int64_t lowY = CellOf(static_cast<double>(position.y) - reach);
    const int64_t highY = CellOf(static_cast<double>(position.y) + reach);
    int32_t best = -1;
    std::size_t visits = 0;
    for (int64_t cx = lowX; cx <= highX; ++cx)
        for (int64_t cy = lowY; cy <= highY; ++cy)
            for (int32_t id = heads_[BucketOfCell(cx, cy)]; id != -1; id = next_[id]) {
                if (++visits > maxVisits) return nullptr;
                if ((best < 0 || id < best) &&
                    WithinTolerance((*nodes_)[static_cast<std::size_t>(id)]->pos, position, t))
                    best = id;
            }
    return best < 0 ? nullptr : (*nodes_)[static_cast<std::size_t>(best)];
}

std::size_t NodePositionIndex::StorageBytes() const {
    return sizeof(*this) + (next_.Capacity() + heads_.Capacity()) * sizeof(int32_t);
}

bool NodePositionIndex::Validate() const {
    const std::size_t count = nodes_->Count();
    if (next_.Count() != count) return false;
    if (heads_.Count() < count || heads_.Count() < static_cast<std::size_t>(kMinBuckets)) return false;
    if ((heads_.Count() & (heads_.Count() - 1)) != 0) return false;
    std::size_t seen = 0;
    for (std::size_t b = 0; b < heads_.Count(); ++b) {
        for (int32_t id = heads_[b]; id != -1; id = next_[id]) {
            if (id < 0 || static_cast<std::size_t>(id) >= count || ++seen > count) return false;
            if (BucketOf((*nodes_)[static_cast<std::size_t>(id)]->pos) != static_cast<int32_t>(b)) return false;
        }
    }
    return seen == count;
}
