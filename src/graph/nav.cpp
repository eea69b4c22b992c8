// Nav and Node records and the graph operations other layers build on:
// construction, position lookup, grid rounding, and the edits that keep the
// node array, the ids, the position index and the k-d tree in sync.
#include "graph/nav.h"

#include <cmath>
#include <iterator>
#include <memory>
#include <new>

#include "graph/kdtree.h"
#include "graph/node_links.h"
#include "graph/position_index.h"

namespace {

constexpr int kOpposite[8] = {SOUTH, NORTH, WEST, EAST, SOUTHWEST, SOUTHEAST, NORTHWEST, NORTHEAST};
constexpr int kInitialNodeRoom = 10240;
constexpr int kInitialSeedRoom = 16;

// True while the index follows the array and the grid size. A caller that
// changed `gridSize` or `nodes` without the operations below leaves it stale;
// a stale index would give answers the scan would not.
bool IndexInSync(const Nav* nav) {
    const NodePositionIndex* index = nav->positionIndex;
    return index->GridSize() == nav->gridSize && index->Count() == nav->nodes.Count();
}

// The index, brought back in sync first if needed. Only the editing
// operations repair it; a lookup never writes (see GetNode).
NodePositionIndex* SyncedIndex(Nav* nav) {
    if (!IndexInSync(nav)) nav->positionIndex->Rebuild(nav->gridSize);
    return nav->positionIndex;
}

// A node leaves its Nav's array. From now on it keeps the scores it shows:
// those of the last search or flood that reached it while it was in.
void DropNode(Node* node) {
    KeepDroppedScores(node);
    node->inNav = false;
}

}  // namespace

Nav* ConstructNav(int32_t gridSize, const EngineServices& services) {
    // Freed whole should any part be refused (FreeNav takes a Nav half made).
    std::unique_ptr<Nav, void (*)(Nav*)> nav(new Nav(), &FreeNav);
    nav->traceContext = services.traceContext;
    nav->threadPool = services.threadPool;
    nav->fileSystem = services.fileSystem;
    nav->kdTree = KdCreate();
    if (!nav->kdTree) throw std::bad_alloc();
    nav->positionIndex = new NodePositionIndex(&nav->nodes, gridSize);
    SetGridSize(nav.get(), gridSize);
    nav->nodes.EnsureCapacity(kInitialNodeRoom);
    nav->walkableSeeds.EnsureCapacity(kInitialSeedRoom);
    return nav.release();
}

void ReserveTreeRoom(Nav* nav, std::size_t count) {
    if (KdReserve(nav->kdTree, count) != Status::kOk) throw std::bad_alloc();
}

void IndexNode(Nav* nav, Node* node, KdCandidates candidates, void* context) {
    const Vector& p = node->pos;
    if (KdInsertNear(nav->kdTree, p.x, p.y, p.z, node, candidates, context) != Status::kOk) throw std::bad_alloc();
}

void FreeNav(Nav* nav) {
    if (!nav) return;
    for (Node* node : nav->madeNodes) {
        FreeNodeLinks(node);
        if (!node->pooled) delete node;
    }
    KdFree(nav->kdTree);
    delete nav->positionIndex;
    delete nav;
}

void FreeDroppedNodes(Nav* nav) {
    std::size_t kept = 0;
    for (Node* node : nav->madeNodes) {
        if (node->Owner()) {
            nav->madeNodes[kept++] = node;
            continue;
        }
        FreeNodeLinks(node);
        if (node->pooled) {
            nav->nodePool.Give(node);
        } else {
            delete node;
        }
    }
    while (nav->madeNodes.Count() > kept) nav->madeNodes.Remove(nav->madeNodes.Count() - 1);
}

namespace {

Node* FillNode(Node* node, const Vector& position, const Vector& normal, Node* parent) {
    node->pos = position;
    node->normal = normal;
    node->parent = parent;
    return node;
}

}  // namespace

Node* ConstructNode(const Vector& position, const Vector& normal, Node* parent) {
    return FillNode(new Node(), position, normal, parent);
}

Node* ConstructNode(NodePool& pool, const Vector& position, const Vector& normal, Node* parent) {
    Node* node = FillNode(pool.Make(), position, normal, parent);
    node->pooled = true;
    return node;
}

Node* GetNode(Nav* nav, const Vector& position) {
    // A lookup stays read-only even on a stale index: it answers by the scan
    // then, and the next edit repairs the index.
    if (!IndexInSync(nav)) return GetNodeByScan(nav, position);
    return nav->positionIndex->Find(position);
}

Node* GetNodeByScan(const Nav* nav, const Vector& position) {
    const float tolerance = NodePositionIndex::ToleranceFor(nav->gridSize);
    for (Node* node : nav->nodes) {
        if (std::fabs(node->pos.x - position.x) < tolerance && std::fabs(node->pos.y - position.y) < tolerance &&
            std::fabs(node->pos.z - position.z) < tolerance)
            return node;
    }
    return nullptr;
}

float SnapToGrid(float value, float gridSize) {
    const float half = gridSize / 2;
    const float shifted = value >= 0 ? value + half : value - half;
    // trunc keeps huge values integral without an integer conversion that
    // could overflow; adding +0 turns a truncated -0 into 0.
    return (std::trunc(shifted / gridSize) + 0.0f) * gridSize;
}

int OppositeDirection(int direction) {
    if (direction < 0 || direction >= NUM_DIRECTIONS_MAX) return 0;
    return kOpposite[direction];
}

void AppendNode(Nav* nav, Node* node) {
    if (node->home) return;
    // Room in both lists first: a refusal leaves the node out of both.
    nav->nodes.EnsureRoom(1);
    nav->madeNodes.EnsureRoom(1);
    NodePositionIndex* index = SyncedIndex(nav);
    index->Reserve(nav->nodes.Count() + 1);
    node->id = static_cast<int32_t>(nav->nodes.AddToTail(node));
    node->home = nav;
    node->inNav = true;
    nav->madeNodes.AddToTail(node);
    index->Append(node->id);
}

void ClearNodes(Nav* nav) {
    for (Node* node : nav->nodes) DropNode(node);
    DropPublishedScores(nav);
    nav->nodes.RemoveAll();
    nav->positionIndex->Clear();
}

void SetNodePosition(Node* node, const Vector& position) {
    Nav* nav = node->Owner();
    if (nav && node->id >= 0 && static_cast<std::size_t>(node->id) < nav->nodes.Count() &&
        nav->nodes[static_cast<std::size_t>(node->id)] == node) {
        SyncedIndex(nav)->Move(node->id, position);
    }
    node->pos = position;
}

void SetGridSize(Nav* nav, int32_t gridSize) {
    nav->gridSize = gridSize;
    // Integer halving toward zero, as the trace offset has always been made.
    nav->connectOffset = Vector(0, 0, static_cast<float>(gridSize / 2));
    if (nav->positionIndex && nav->positionIndex->GridSize() != gridSize) nav->positionIndex->Rebuild(gridSize);
}

bool BeyondDistanceLimit(const Vector& origin, int32_t limit, const Vector& position) {
    if (limit <= 0) return false;
    // Engine vector length, single precision; a distance equal to the limit passes.
    const Vector d = position - origin;
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return static_cast<double>(distance) > static_cast<double>(limit);
}

namespace {

/// Items of the k-d tree near a node about to be made one step from
/// `parent`: on a grid the new node's place in the tree is almost always just
/// below the parent's item or that of another neighbour, so the insertion can
/// start there instead of walking down from the root. Offered in the order
/// they most often turn out to be the one: the parent, then the neighbours
/// beside the step, behind it and ahead of it (grid positions looked up in
/// the position index; misses cost a lookup and nothing else).
struct NearbyItems {
    Nav* nav;
    const Node* parent;
    Vector position;
    int direction;

    static bool Next(void* context, int i, int32_t* item) {
        // (ahead, beside) offsets in grid steps, relative to the step taken.
        static constexpr int kOffsets[][2] = {{0, 1}, {0, -1}, {-1, 1}, {-1, -1}, {1, 1},
                                              {1, -1}, {1, 0},  {-2, 0}, {0, 2},  {0, -2}};
        const auto* self = static_cast<const NearbyItems*>(context);
        if (i == 0) {
            *item = IsCurrentNode(self->nav, self->parent) ? self->parent->id : -1;
            return true;
        }
        if (i > static_cast<int>(std::size(kOffsets))) return false;
        const float grid = static_cast<float>(self->nav->gridSize);
        const float aheadX = static_cast<float>(kDirectionStepX[self->direction]);
        const float aheadY = static_cast<float>(kDirectionStepY[self->direction]);
        const float ahead = static_cast<float>(kOffsets[i - 1][0]) * grid;
        const float beside = static_cast<float>(kOffsets[i - 1][1]) * grid;
        const Vector at(self->position.x + ahead * aheadX - beside * aheadY,
                        self->position.y + ahead * aheadY + beside * aheadX, self->position.z);
        const Node* near = GetNode(self->nav, at);
        *item = near ? near->id : -1;
        return true;
    }
};

/// Trees deeper than this get the grid neighbours as candidates too: a walk
/// down a few hundred levels costs more than their lookups, which on a grid
/// of 10^6 nodes miss the cache several times each (a shuffled lattice of
/// that size, 75 levels deep, took 2.4 times as long with them).
constexpr std::size_t kDeepTree = 256;
/// Bucket entries a grid neighbour's lookup may look at before it gives up:
/// the lookup is only a hint, and a crowded column (many nodes at one spot or
/// stacked on one column) would make each one cost as many as it holds.
constexpr std::size_t kNeighbourLookupVisits = 64;

/// Items of the k-d tree near a node that is inserted again in array order
/// (a rebuild): its parent's and its linked neighbours', then, in a deep
/// tree, those of the nodes one grid step away on the ground (found in the
/// position index), those already back in. A grid made without links
/// (CreateNode row by row) has only the latter: without them every
/// insertion would walk down from where its walk leaves the last one,
/// thousands of levels on a large grid.
struct LinkedItems {
    Nav* nav;
    const Node* node;
    int32_t inserted;  // items back in the tree so far

    static bool Next(void* context, int i, int32_t* item) {
        const auto* self = static_cast<const LinkedItems*>(context);
        const Node* near;
        if (i <= NUM_DIRECTIONS_MAX) {
            near = i == 0 ? self->node->parent : self->node->connections[i - 1];
        } else if (i <= 2 * NUM_DIRECTIONS_MAX && self->nav->gridSize > 0 && KdDepth(self->nav->kdTree) > kDeepTree) {
            const int d = i - NUM_DIRECTIONS_MAX - 1;
            const float grid = static_cast<float>(self->nav->gridSize);
            const Vector& p = self->node->pos;
            const Vector at(p.x + grid * static_cast<float>(kDirectionStepX[d]),
                            p.y + grid * static_cast<float>(kDirectionStepY[d]), p.z);
            near = IndexInSync(self->nav) ? self->nav->positionIndex->FindWithin(at, kNeighbourLookupVisits) : nullptr;
        } else {
            return false;
        }
        *item = IsCurrentNode(self->nav, near) && near->id < self->inserted ? near->id : -1;
        return true;
    }
};

}  // namespace

void InsertIntoTreeNear(Nav* nav, std::size_t i) {
    Node* n = nav->nodes[i];
    LinkedItems linked{nav, n, static_cast<int32_t>(i)};
    IndexNode(nav, n, &LinkedItems::Next, &linked);
}

Node* AddNode(Nav* nav, const Vector& position, const Vector& normal, int direction, Node* parent) {
    if (BeyondDistanceLimit(nav->maxDistanceOrigin, nav->maxDistance, position)) return nullptr;
    Node* node = GetNode(nav, position);
    const bool created = node == nullptr;
    if (created) {
        // The tree's room first, so that once the node is in the Nav its
        // insertion cannot be refused.
        ReserveTreeRoom(nav, KdSize(nav->kdTree) + 1);
        node = ConstructNode(nav->nodePool, position, normal, parent);
        AppendNode(nav, node);
        if (parent && direction >= 0 && direction < NUM_DIRECTIONS_MAX && nav->gridSize > 0) {
            NearbyItems nearby{nav, parent, position, direction};
            IndexNode(nav, node, &NearbyItems::Next, &nearby);
        } else {
            IndexNode(nav, node);
        }
    }
    if (parent && direction >= 0 && direction < NUM_DIRECTIONS_MAX) {
        const int back = OppositeDirection(direction);
        parent->connections[direction] = node;
        node->connections[back] = parent;
        node->scannedDirections = static_cast<uint8_t>(node->scannedDirections | (1u << back));
    }
    if (created && parent) nav->currentNode = node;
    return node;
}

namespace {

// The steps of a removal, in order. Every one that writes a node of another
// Nav needs that Nav's lock, which RemovalLocks names.

// The links back to the node, held by its neighbours, are cleared (whatever
// a neighbour's opposite slot holds, as the removal has always done).
void DetachNeighbours(Node* node) {
    for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d)
        if (Node* neighbour = node->connections[d]) neighbour->connections[OppositeDirection(d)] = nullptr;
}

// The node leaves the array and the position index; later nodes move down one.
void TakeOutOfArray(Nav* nav, Node* node) {
    const auto removed = static_cast<std::size_t>(node->id);
    NodePositionIndex* index = SyncedIndex(nav);
    index->Erase(node->id);
    DropNode(node);
    ErasePublishedScore(nav, removed);
    nav->nodes.Remove(removed);
    for (std::size_t i = removed; i < nav->nodes.Count(); ++i) nav->nodes[i]->id = static_cast<int32_t>(i);
}

// The tree is rebuilt from the current positions, in array order. The
// insertions that would repeat the tree's own first ones (same node, same
// point: usually everything before the removed id) give the same items, so
// those are kept and only the rest is inserted again.
void RebuildTreeFrom(Nav* nav, std::size_t removed) {
    std::size_t same = 0;
    while (same < removed && KdItemIs(nav->kdTree, same, nav->nodes[same], nav->nodes[same]->pos.x,
                                      nav->nodes[same]->pos.y, nav->nodes[same]->pos.z))
        ++same;
    KdTruncate(nav->kdTree, same);
    for (std::size_t i = same; i < nav->nodes.Count(); ++i) InsertIntoTreeNear(nav, i);
}

}  // namespace

void RemovalLocks(const Nav* nav, const Node* node, std::vector<Nav*>* out) {
    out->push_back(const_cast<Nav*>(nav));
    if (!node) return;
    out->push_back(node->home);
    for (const Node* neighbour : node->connections)
        if (neighbour) out->push_back(neighbour->home);
}

void RemoveNode(Nav* nav, Node* node) {
    // Removal works on the array index the node carries; a node that is not
    // the entry there (removed before, or of another Nav) is left alone so
    // that no other node is dropped in its place.
    if (!IsCurrentNode(nav, node)) return;
    const auto removed = static_cast<std::size_t>(node->id);
    // What may need memory comes before anything is changed, so that a
    // refusal leaves the grid whole: the tree's room for its rebuild below,
    // the position index brought in step, and the node's kept scores (kept
    // again, in place, as it leaves the array).
    ReserveTreeRoom(nav, KdSize(nav->kdTree));
    SyncedIndex(nav);
    KeepDroppedScores(node);
    // Links beside the slots stay within one Nav, so they need no other lock.
    DropLinksWith(nav, node);
    DetachNeighbours(node);
    TakeOutOfArray(nav, node);
    RebuildTreeFrom(nav, removed);
}

Node* ClosestNode(Nav* nav, const Vector& position) {
    if (!nav->generated) return nullptr;
    const double point[3] = {position.x, position.y, position.z};
    KdResult* result = KdNearest(nav->kdTree, point);
    if (!result) return nullptr;
    Node* closest = static_cast<Node*>(KdResultPayload(result));
    KdFreeResult(result);
    return closest;
}
