// Nav (one navigation grid) and Node (one grid point): the records, their
// constructors, identity, direction geometry and the operations other layers
// use. While a Nav lives its Node records are never destroyed: removal,
// regeneration and loading only drop nodes from `nodes`, so script values
// holding them stay valid. Each Nav keeps every record it took in first
// (`madeNodes`) and FreeNav destroys them all with it. The records a Nav
// makes itself come from its NodePool, in blocks, in the order it made them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base.h"
#include "engine/growable_array.h"
#include "engine/services.h"
#include "engine/vector.h"
#include "graph/kdtree.h"
#include "graph/nav_lock.h"
#include "graph/node_pool.h"
#include "graph/scores.h"

struct KdTree;
struct Nav;
class NodePositionIndex;

/// Compass directions; they index Node::connections and the bits of
/// Node::scannedDirections.
enum Direction : int {
    NORTH = 0,      // +y
    SOUTH = 1,      // -y
    EAST = 2,       // +x
    WEST = 3,       // -x
    NORTHEAST = 4,  // +x +y
    NORTHWEST = 5,  // -x +y
    SOUTHEAST = 6,  // +x -y
    SOUTHWEST = 7,  // -x -y
};
constexpr int NUM_DIRECTIONS = 4;
constexpr int NUM_DIRECTIONS_DIAGONAL = 8;
constexpr int NUM_DIRECTIONS_MAX = 8;

enum Heuristic : int {
    HEURISTIC_MANHATTAN = 0,
    HEURISTIC_EUCLIDEAN = 1,
    HEURISTIC_CUSTOM = 2,
};

/// Grid steps of each direction, in grid sizes along x and y.
constexpr int kDirectionStepX[8] = {0, 0, 1, -1, 1, -1, 1, -1};
constexpr int kDirectionStepY[8] = {1, -1, 0, 0, 1, 1, -1, -1};

struct Node;
struct NodeLinks;

/// One grid point: what the grid is, and nothing of the runs over it (a
/// path search or a flood keeps its state of its own, by node id). Two cache
/// lines: the first holds what a path search reads of every neighbour it
/// looks at (position, id, home, flags) and the first four slots, so that a
/// four-direction search reads one line per node; the second the diagonal
/// slots and what only generation and editing read.
struct alignas(64) Node {
    Vector pos;
    int32_t id = -1;
    /// The Nav that took this record into its `nodes` (a record only ever
    /// joins the one Nav); never changes afterwards, also once the node is
    /// dropped. Its lock guards every field of the record (graph/nav_lock.h).
    Nav* home = nullptr;
    bool disabled = false;
    /// `links` holds a list: read here, beside the slots, so that a search
    /// expanding a node without links never reads the pointer's line.
    bool linked = false;
    uint8_t scannedDirections = 0;
    /// Made by its home's NodePool (freed with the pool), not by its own `new`.
    bool pooled : 1 = false;
    /// In its home's `nodes` now (see Owner).
    bool inNav : 1 = false;
    Node* connections[8] = {};
    Vector normal;
    Node* parent = nullptr;
    /// One-way links beside the eight slots (graph/node_links.h); made only
    /// for a node that has some, so a plain grid's records stay this size.
    NodeLinks* links = nullptr;

    /// The Nav whose `nodes` holds this record: its home while it is there,
    /// null once dropped. Lets a position change reach that Nav's position
    /// index.
    Nav* Owner() const { return inNav ? home : nullptr; }
};
static_assert(offsetof(Node, connections) == 32, "the straight slots share the first line");
static_assert(sizeof(Node) == 128, "two cache lines per record");

/// A generation seed: x and y snapped to the grid when added.
struct WalkableSeed {
    Vector position;
    Vector normal;
};

struct Nav {
    bool generated = false;
    bool generating = false;
    /// Generation runs started (StartGenerationRun): a regeneration under way
    /// that sees it change knows a full run has replaced it.
    uint32_t generationRuns = 0;
    Vector connectOffset;
    int32_t numDirections = 4;
    bool diagonal = false;
    int32_t mask = 81931;  // 0x1400B: solid, window, grate, moveable and player clip
    int32_t gridSize = 0;  // [wu]
    /// Generation's one-way drops and jumps (generation/ground.h): the
    /// highest drop a step may link down [wu] (30, the walking limit, makes
    /// none) and the highest rise it may link up (0: none).
    float maxDrop = 30.0f;
    float maxJump = 0.0f;
    TraceContext* traceContext = nullptr;
    ThreadPool* threadPool = nullptr;
    IFileSystem* fileSystem = nullptr;
    /// Guards every field of the Nav and of the nodes it is the home of
    /// (graph/nav_lock.h).
    NavRwLock lock;
    int32_t lastDirection = 0;
    Node* currentNode = nullptr;
    Vector maxDistanceOrigin;
    int32_t maxDistance = -1;  // [wu]; 0 or less: no limit
    GrowableArray<Node*> nodes;
    /// Every record whose `home` is this Nav, current or dropped, in the
    /// order they came in: what FreeNav destroys.
    GrowableArray<Node*> madeNodes;
    /// Where the Nav's own operations (adding nodes, generation, Load) make
    /// their records; FreeNav frees its blocks.
    NodePool nodePool;
    KdTree* kdTree = nullptr;
    Node* startNode = nullptr;
    Node* endNode = nullptr;
    int32_t heuristic = HEURISTIC_MANHATTAN;
    int32_t nextSeed = -1;  // index into walkableSeeds, -1 = none
    GrowableArray<WalkableSeed> walkableSeeds;

    /// Index behind GetNode (same answers as a scan of `nodes`).
    NodePositionIndex* positionIndex = nullptr;


    /// The scores scripts read off the nodes (graph/scores.h): the state the
    /// last search or flood handed in, with the order number it drew, and
    /// the scores dropped nodes keep. `scoresMutex` guards the first three
    /// and `spareRuns`, the Nav's lock `droppedScores`.
    std::mutex scoresMutex;
    std::unique_ptr<RunScores> scores;
    uint64_t scoresOrder = 0;
    std::atomic<uint64_t> nextScoreOrder{0};
    std::unordered_map<const Node*, std::pair<float, float>> droppedScores;
    /// Search states set aside for the next searches of this grid to reuse
    /// (pathfinding/search_state.h); a few at most.
    std::vector<std::unique_ptr<RunScores>> spareRuns;
};

/// A new Nav that keeps `services` and has the given grid size [wu].
/// Throws std::bad_alloc, with nothing left behind, when memory runs out.
Nav* ConstructNav(int32_t gridSize, const EngineServices& services);
/// A new Node, not yet in any Nav, on the heap of its own.
Node* ConstructNode(const Vector& position, const Vector& normal, Node* parent);
/// A new Node, not yet in any Nav, made by `pool`. Append it only to the Nav
/// that owns the pool (or will adopt it): the pool frees it with its blocks.
Node* ConstructNode(NodePool& pool, const Vector& position, const Vector& normal, Node* parent);

/// The lowest-id node whose position differs from `position` by strictly less
/// than 0.45 * gridSize on each axis (single precision), or null.
Node* GetNode(Nav* nav, const Vector& position);
/// `value` rounded to the nearest multiple of `gridSize`, halves away from zero.
float SnapToGrid(float value, float gridSize);
/// The opposite direction; 0 for numbers outside 0..7.
int OppositeDirection(int direction);

/// Appends `node` to nav->nodes, sets its id and enters it into the position
/// index (not the k-d tree). The record takes `nav` as its home and from then
/// on belongs to it: FreeNav(nav) destroys it. A record that has a home
/// already (it was in a Nav before) is not taken: records never move between
/// Navs.
void AppendNode(Nav* nav, Node* node);
/// Room in nav's k-d tree for `count` items in all (KdReserve), so that the
/// insertions up to that many cannot be refused; throws std::bad_alloc.
void ReserveTreeRoom(Nav* nav, std::size_t count);
/// Inserts `node` at its position into nav's k-d tree (KdInsertNear with the
/// candidates, or from the root without). Throws std::bad_alloc when the
/// tree is refused room; the tree is then unchanged.
void IndexNode(Nav* nav, Node* node, KdCandidates candidates = nullptr, void* context = nullptr);
/// Empties nav->nodes (records are not destroyed) and the position index.
void ClearNodes(Nav* nav);
/// Moves a node; keeps its owner's position index in sync (not the k-d tree).
void SetNodePosition(Node* node, const Vector& position);
/// Changes the grid size and connectOffset.
void SetGridSize(Nav* nav, int32_t gridSize);

/// Adds a node at `position` or reuses the one GetNode finds, links it to
/// `parent` in `direction` when a parent is given. Null beyond the distance limit.
Node* AddNode(Nav* nav, const Vector& position, const Vector& normal, int direction, Node* parent);
/// True when a distance limit is set (`limit` > 0 wu) and `position` lies
/// further than that from `origin`.
bool BeyondDistanceLimit(const Vector& origin, int32_t limit, const Vector& position);
/// Inserts nav->nodes[i] into the k-d tree, which must hold exactly the
/// nodes before it, in order (a rebuild in array order: RemoveNode, Load).
/// The walk starts below the item of a nearby node already in (its parent, a
/// linked neighbour, a node one grid step away) and lands exactly where a
/// walk from the root would.
void InsertIntoTreeNear(Nav* nav, std::size_t i);
/// Removes `node` from the grid (no-op unless it is nav->nodes[node->id]):
/// clears the links back to it held by its neighbours, takes it out of the
/// array (later ids move down by one), the position index and the k-d tree.
/// Call with every Nav of RemovalLocks locked (RemoveNodeLocked does).
void RemoveNode(Nav* nav, Node* node);
/// Appends to `out` the Navs whose locks RemoveNode(nav, node) needs: `nav`,
/// the node's home and the home of every node whose fields it writes (the
/// neighbours holding links back). Call with `nav` and the node's home locked.
void RemovalLocks(const Nav* nav, const Node* node, std::vector<Nav*>* out);

/// The node closest to `position` (k-d tree), or null: none before the Nav is
/// generated (a generation run changes the tree) or when it has no nodes.
/// Call with the Nav locked.
Node* ClosestNode(Nav* nav, const Vector& position);

/// True when `node` is the entry at its id in nav->nodes (a current node of
/// this Nav, not a removed one or one of another Nav).
/// Inline: the grid file's encoder asks it for every link.
inline bool IsCurrentNode(const Nav* nav, const Node* node) {
    return node && node->id >= 0 && static_cast<std::size_t>(node->id) < nav->nodes.Count() &&
           nav->nodes[static_cast<std::size_t>(node->id)] == node;
}
/// GetNode by the plain scan of nav->nodes that defines its answer; the
/// position index must give the same. For checks and tools, O(n).
Node* GetNodeByScan(const Nav* nav, const Vector& position);

/// Frees a Nav with its tree, index, seeds and every node record it is the
/// home of (current and dropped ones alike); records of other Navs linked
/// from it are left alone. Scripts hold Navs and Nodes by address, so the
/// module frees its Navs only when the script state closes; tests and tools
/// free their own.
void FreeNav(Nav* nav);
/// Frees the node records whose home is `nav` and that no Nav's array holds
/// any more (removed, or dropped by a regeneration or a load). Nothing may
/// point at them afterwards: no link, start or end node, job or script
/// value. For tools and benchmarks that drop whole grids many times over.
void FreeDroppedNodes(Nav* nav);
