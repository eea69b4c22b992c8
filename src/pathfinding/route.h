// Routes: one request from two positions (or nodes) to a path a character
// can follow.
//
// A route snaps each end to the closest node it can use, searches between
// them with the path search's own core (so every rule of that search holds:
// disabled nodes, current nodes only, the box test per edge), and then pulls
// the node path straight: a corner is dropped only when the straight move
// past it is clear (for the box, when one is given) and stays on ground the
// grid would walk, sampled with generation's ground probe and slope rule.
// Everything a route reads or keeps is its own: many routes of one Nav may
// be queued at once, and none changes the Nav's start, end or heuristic.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/growable_array.h"
#include "engine/services.h"
#include "engine/vector.h"

struct Nav;
struct Node;

/// Height [wu] a walker steps up without jumping. A route's box traces ride
/// this far above the ground (see RouteRequest::hullMins).
constexpr float kRouteStepHeight = 18.0f;
/// Distance [wu] between two ground samples along a shortened move.
constexpr float kRouteGroundSampleStep = 8.0f;

/// One end of a route: a position to snap, or a node to use as it is.
struct RouteEnd {
    Vector position;
    Node* node = nullptr;  ///< when set, the end is this node and `position` is its position
};

struct RouteRequest {
    RouteEnd from;
    RouteEnd to;
    /// The box [hullMins, hullMaxs] relative to a point on the ground. Its
    /// bottom is lifted to kRouteStepHeight when it lies lower (a walker's
    /// feet clear the steps it climbs), its top stays.
    bool hull = false;
    Vector hullMins;
    Vector hullMaxs;
    bool smooth = true;
    /// When the goal cannot be reached: the route to the node reached that
    /// lies closest to it.
    bool partial = false;
    int32_t heuristic = 1;  ///< HEURISTIC_EUCLIDEAN: routes are shortest paths
    /// Snap radius [wu]: a position takes a node at most this far away.
    /// Negative: two grid steps.
    float snap = -1.0f;
    const std::atomic<bool>* abort = nullptr;
    /// How the smoothing looks for the furthest point a corner may be cut
    /// to. Every way keeps the same rule for a shortcut (clear and on
    /// walkable ground); they differ in how many tests they spend and so,
    /// where the test is not monotone along the path, in which corners
    /// they keep. Scripts get the default; the others are kept to be
    /// measured against it.
    enum class Pull { kDoubling, kFarFirst } pull = Pull::kDoubling;
    /// Whether a shortcut between two nodes reads its ground samples off the
    /// grid where it runs along level links (RouteMoveGroundOnGrid),
    /// probing the world only where it leaves them.
    bool groundFromNodes = false;
};

struct RouteResult {
    bool found = false;
    bool partial = false;
    /// Null, or why the goal was not reached: "no node near start", "no node
    /// near goal", "goal not reachable", "search stopped".
    const char* reason = nullptr;
    GrowableArray<Node*> nodes;    ///< the node path, start node first
    GrowableArray<Vector> points;  ///< where to walk: start position, corners, goal (or last node)
    float length = 0.0f;           ///< [wu] along `points`
};

/// Computes the route. Takes the Nav's lock for the snapping and the search
/// (not for the smoothing, which only traces, unless `groundFromNodes` has
/// it read the nodes too). Never throws but for memory.
void FindRoute(Nav* nav, const RouteRequest& request, RouteResult* result);

/// The box a route traces with: `mins.z` lifted to the step height when
/// below it (and `maxs.z` no lower than the lifted bottom).
void RouteTraceBox(const Vector& mins, const Vector& maxs, Vector* outMins, Vector* outMaxs);

/// Settings the straight-move test reads, copied from the Nav.
struct RouteMoveSettings {
    const TraceContext* context = nullptr;
    uint32_t mask = 0;
    int32_t gridSize = 0;
    Vector connectOffset;
    bool hull = false;
    Vector mins;  ///< the trace box (RouteTraceBox), when `hull`
    Vector maxs;
};
RouteMoveSettings RouteMoveSettingsOf(const Nav* nav, const RouteRequest& request);

struct TraceSettings;
/// Generation's ground probe (FindGround) with the same answer, in one trace
/// where the column above the point is clear: every probe of the ladder
/// lands on one surface then. Heights may differ by up to the trace
/// service's surface distance (1/32 wu), where the lowest probe starts that
/// close above the surface; the normal is the same.
bool RouteProbeGround(const TraceSettings& settings, const Vector& point, float* outHeight, Vector* outNormal);
/// A walker can move straight from `a` to `b` (points on or just above the
/// ground) when both of the next two hold. The first: the line at the Nav's
/// connect offset (or the lifted box) is clear.
bool RouteMoveTraceClear(const RouteMoveSettings& settings, const Vector& a, const Vector& b);
/// The second: ground samples every kRouteGroundSampleStep wu and at `b` find
/// walkable ground (normal z at least 0.65) that never rises more than a grid
/// step (plus 0.1) nor drops more than 30 wu from one sample to the next: a
/// generation step's limits.
bool RouteMoveGroundWalkable(const RouteMoveSettings& settings, const Vector& a, const Vector& b);
/// RouteMoveGroundWalkable for a move between two nodes, reading the ground
/// off the grid where it can: a sample that lies on a node, or on a link
/// between two nodes linked two-way along a side of a grid cell (not a
/// diagonal) whose ends lie level (within 1 wu), takes the height they give
/// it, when that lies within a grid step of the move's own height (the
/// floor it walks, not one above or below). Such a link is a generation
/// step's answer for that ground: walkable, its slope sampled along it.
/// Every other sample, and the end unless the walk along the links arrived
/// at its node, is probed as RouteMoveGroundWalkable probes it.
bool RouteMoveGroundOnGrid(const RouteMoveSettings& settings, int directions, const Node* a, const Node* b);
