// Nav (one navigation grid) and Node (one grid point): the records, their
// constructors, identity, direction geometry and the operations other layers
// use. Nav and Node records are never destroyed: removal, regeneration and
// loading only drop nodes from `nodes`, so script values holding them stay valid.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base.h"
#include "engine/growable_array.h"
#include "engine/services.h"
#include "engine/vector.h"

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

struct BorderChain;

struct Node {
    Vector pos;
    Vector normal;
    int32_t id = -1;
    Node* parent = nullptr;
    BorderChain* border = nullptr;
    Node* borderPrev = nullptr;
    Node* borderNext = nullptr;
    uint8_t scannedDirections = 0;
    Node* connections[8] = {};
    Node* cameFrom = nullptr;
    bool open = false;
    bool closed = false;
    bool disabled = false;
    float scoreF = 0.0f;
    float scoreG = 0.0f;

    /// The Nav whose `nodes` holds this record, null once dropped. Lets a
    /// position change reach that Nav's position index.
    Nav* owner = nullptr;
};

/// A generation seed: x and y snapped to the grid when added.
struct WalkableSeed {
    Vector position;
    Vector normal;
};

struct Nav {
    bool generated = false;
    bool generating = false;
    Vector connectOffset;
    int32_t numDirections = 4;
    bool diagonal = false;
    int32_t mask = 81931;  // 0x1400B: solid, window, grate, moveable and player clip
    int32_t gridSize = 0;  // [wu]
    TraceContext* traceContext = nullptr;
    ThreadPool* threadPool = nullptr;
    IFileSystem* fileSystem = nullptr;
    CThreadMutex mutex;
    int32_t lastDirection = 0;
    Node* currentNode = nullptr;
    Vector maxDistanceOrigin;
    int32_t maxDistance = -1;  // [wu]; 0 or less: no limit
    GrowableArray<Node*> nodes;
    GrowableArray<Node*> openList;
    GrowableArray<Node*> closedList;
    KdTree* kdTree = nullptr;
    Node* startNode = nullptr;
    Node* endNode = nullptr;
    int32_t heuristic = HEURISTIC_MANHATTAN;
    int32_t nextSeed = -1;  // index into walkableSeeds, -1 = none
    GrowableArray<WalkableSeed> walkableSeeds;

    /// Index behind GetNode (same answers as a scan of `nodes`).
    NodePositionIndex* positionIndex = nullptr;
};

/// A new Nav with the module-wide services and the given grid size [wu].
Nav* ConstructNav(int32_t gridSize);
/// A new Node, not yet in any Nav.
Node* ConstructNode(const Vector& position, const Vector& normal, Node* parent);

/// The lowest-id node whose position differs from `position` by strictly less
/// than 0.45 * gridSize on each axis (single precision), or null.
Node* GetNode(Nav* nav, const Vector& position);
/// `value` rounded to the nearest multiple of `gridSize`, halves away from zero.
float SnapToGrid(float value, float gridSize);
/// The opposite direction; 0 for numbers outside 0..7.
int OppositeDirection(int direction);

/// Appends `node` to nav->nodes, sets its id and enters it into the position
/// index (not the k-d tree).
void AppendNode(Nav* nav, Node* node);
/// Empties nav->nodes (records are not destroyed) and the position index.
void ClearNodes(Nav* nav);
/// Moves a node; keeps its owner's position index in step (not the k-d tree).
void SetNodePosition(Node* node, const Vector& position);
/// Changes the grid size and connectOffset.
void SetGridSize(Nav* nav, int32_t gridSize);

/// Adds a node at `position` or reuses the one GetNode finds, links it to
/// `parent` in `direction` when a parent is given. Null beyond the distance limit.
Node* AddNode(Nav* nav, const Vector& position, const Vector& normal, int direction, Node* parent);
/// True when a distance limit is set (`limit` > 0 wu) and `position` lies
/// further than that from `origin`.
bool BeyondDistanceLimit(const Vector& origin, int32_t limit, const Vector& position);
/// Removes `node` from the grid (no-op unless it is nav->nodes[node->id]).
void RemoveNode(Nav* nav, Node* node);

/// True when `node` is the entry at its id in nav->nodes (a current node of
/// this Nav, not a removed one or one of another Nav).
bool IsCurrentNode(const Nav* nav, const Node* node);
/// GetNode by the plain scan of nav->nodes that defines its answer; the
/// position index must give the same. For checks and tools, O(n).
Node* GetNodeByScan(const Nav* nav, const Vector& position);
/// Frees a Nav with its tree, index and the nodes still in its array. The
/// module never destroys a Nav (scripts hold them by address); this is for
/// tests and tools that make their own.
void FreeNav(Nav* nav);
