#include "pathfinding/route.h"
#include "pathfinding/route_job.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/trace.h"
#include "generation/ground.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "pathfinding/search.h"

namespace {

constexpr float kStepUpSlack = 0.1f;        // [wu] above one grid size, as a generation step allows
constexpr float kMaxDrop = 30.0f;           // [wu] down from one sample to the next, as a generation step
constexpr double kMinGroundNormalZ = 0.65;  // steeper ground is not walkable (generation's slope rule)

bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

double DistanceSqr(const Vector& a, const Vector& b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double dz = static_cast<double>(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz;
}

bool TraceClear(const TraceContext& context, const TraceRayDesc& ray, uint32_t mask) {
    TraceResult result{};
    CastTrace(context, ray, mask, &result);
    return !(result.fraction < 1.0f) && !result.allSolid && !result.startSolid;
}

constexpr float kProbeDepth = 9999.9f;  // [wu] below the point, as generation's probes
constexpr float kLowestProbe = 1.0f;    // [wu] above the point: the ladder's first probe
constexpr float kHighestProbe = 91.0f;  // [wu] above the point: its last

/// Whether the lifted box stands clear at `position`.
bool BoxStands(const RouteMoveSettings& settings, const Vector& position) {
    TraceRayDesc ray;
    InitBoxRay(ray, position, position, settings.mins, settings.maxs);
    return TraceClear(*settings.context, ray, settings.mask);
}

/// The settings a route's search, snapping and smoothing share, read under
/// the Nav's lock.
struct RouteContext {
    Nav* nav;
    const RouteRequest& request;
    RouteMoveSettings move;
    int directions;
};

/// A node a route end may snap to: current, enabled, with room for the box,
/// and linked to at least one node the search could enter along that link.
bool UsableEnd(const RouteContext& ctx, Node* node) {
    if (!node || !Searchable(ctx.nav, node) || node->disabled) return false;
    if (ctx.move.hull && !BoxStands(ctx.move, node->pos)) return false;
    for (int d = 0; d < ctx.directions; ++d) {
        Node* next = node->connections[d];
        if (!next || !Searchable(ctx.nav, next) || next->disabled) continue;
        if (ctx.move.hull && !HullPasses(ctx.nav, node, next, ctx.move.mins, ctx.move.maxs)) continue;
        return true;
    }
    return false;
}

/// Whether the straight line from a position to a node, a step above the
/// ground at both ends, is clear: a position does not snap through a wall or
/// a floor to the node beyond it.
bool SeesNode(const RouteContext& ctx, const Vector& position, const Node* node) {
    const Vector lift(0, 0, kRouteStepHeight);
    TraceRayDesc ray;
    InitLineRay(ray, position + lift, node->pos + lift);
    return TraceClear(*ctx.move.context, ray, ctx.move.mask);
}

Node* SnapEnd(const RouteContext& ctx, const RouteEnd& end) {
    if (end.node) return UsableEnd(ctx, end.node) ? end.node : nullptr;
    if (!Finite(end.position) || !ctx.move.context || !ctx.move.context->engineTrace) return nullptr;
    const double radius = ctx.request.snap >= 0.0f ? ctx.request.snap : 2.0 * std::max(ctx.nav->gridSize, 0);
    if (!std::isfinite(radius)) return nullptr;
    struct Candidate {
        double distanceSqr;
        Node* node;
    };
    std::vector<Candidate> candidates;
    const double radiusSqr = radius * radius;
    auto consider = [&](Node* node) {
        if (!IsCurrentNode(ctx.nav, node)) return;
        const double d = DistanceSqr(node->pos, end.position);
        if (d <= radiusSqr) candidates.push_back({d, node});
    };
    if (ctx.nav->generated && ctx.nav->kdTree) {
        const double point[3] = {end.position.x, end.position.y, end.position.z};
        KdResult* hits = KdNearestRange(ctx.nav->kdTree, point, radius);
        if (hits) {
            for (; !KdResultEnd(hits); KdResultNext(hits)) consider(static_cast<Node*>(KdResultPayload(hits)));
            KdFreeResult(hits);
        }
    } else {
        for (Node* node : ctx.nav->nodes) consider(node);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.distanceSqr != b.distanceSqr ? a.distanceSqr < b.distanceSqr : a.node->id < b.node->id;
    });
    for (const Candidate& c : candidates)
        if (UsableEnd(ctx, c.node) && SeesNode(ctx, end.position, c.node)) return c.node;
    return nullptr;
}

/// Whether the path edge a -> b is a two-way slot link, the only kind a
/// corner is dropped across: a link one way only (a drop, a jump) or a link
/// that is not one of the slots is kept as it is walked.
bool TwoWaySlotLink(int directions, const Node* a, const Node* b) {
    for (int d = 0; d < directions; ++d)
        if (a->connections[d] == b && b->connections[OppositeDirection(d)] == a) return true;
    return false;
}

/// String pulling over points[first..last] under `clear`: from each kept
/// point, the furthest point ahead that `clear` lets it reach (searched by
/// doubling, then halving) is kept next. Appends the indices kept after
/// `first`, `last` included.
template <typename Clear>
void PullIndices(std::size_t first, std::size_t last, const std::atomic<bool>* abort, Clear clear,
                 std::vector<std::size_t>* out) {
    std::size_t anchor = first;
    while (anchor < last) {
        std::size_t good = anchor + 1;
        std::size_t bad = 0;
        if (!(abort && abort->load(std::memory_order_relaxed))) {
            for (std::size_t span = 2; good < last; span *= 2) {
                const std::size_t probe = std::min(anchor + span, last);
                if (!clear(anchor, probe)) {
                    bad = probe;
                    break;
                }
                good = probe;
            }
            while (bad > good + 1) {
                const std::size_t middle = good + (bad - good) / 2;
                if (clear(anchor, middle))
                    good = middle;
                else
                    bad = middle;
            }
        }
        out->push_back(good);
        anchor = good;
    }
}

/// Pulls points[first..last] (every edge between them one that may be
/// smoothed across) and appends the kept points after points[first]. The
/// ground samples cost far more than a trace, so the pull runs on traces
/// alone and only the moves it keeps are sampled; a move whose ground fails
/// is pulled again with both tests.
void PullStraight(const RouteMoveSettings& settings, const std::vector<Vector>& points, std::size_t first,
                  std::size_t last, const std::atomic<bool>* abort, GrowableArray<Vector>* out) {
    std::vector<std::size_t> traced;
    PullIndices(first, last, abort, [&](std::size_t a, std::size_t b) {
        return RouteMoveTraceClear(settings, points[a], points[b]);
    }, &traced);
    std::size_t from = first;
    std::vector<std::size_t> again;
    for (std::size_t to : traced) {
        if (to == from + 1 || RouteMoveGroundWalkable(settings, points[from], points[to])) {
            out->AddToTail(points[to]);
        } else {
            again.clear();
            PullIndices(from, to, abort, [&](std::size_t a, std::size_t b) {
                return RouteMoveClear(settings, points[a], points[b]);
            }, &again);
            for (std::size_t k : again) out->AddToTail(points[k]);
        }
        from = to;
    }
}

}  // namespace

namespace {

/// Generation's ground probe, reaching down only to `lowest` (when finite):
/// false when the ladder would land below it, or on nothing. One probe from
/// the ladder's highest start stands for the whole ladder when it meets
/// nothing before passing the lowest start: every probe of the ladder then
/// falls through that clear stretch onto the surface this one lands on (the
/// probes go downwards all alike, so a surface that stops only one side's
/// traces counts the same for each). Whatever it meets higher up, or a
/// start in solid, runs the whole ladder instead.
bool ProbeGroundAbove(const TraceSettings& settings, const Vector& point, float lowest, float* outHeight,
                      Vector* outNormal) {
    const float lowStart = point.z + kLowestProbe;
    const float bottom = std::isfinite(lowest) ? std::min(lowest, lowStart) : point.z - kProbeDepth;
    TraceRayDesc ray;
    InitLineRay(ray, Vector(point.x, point.y, point.z + kHighestProbe), Vector(point.x, point.y, bottom));
    TraceResult probe{};
    CastTrace(*settings.context, ray, settings.mask, &probe);
    const bool hit = probe.fraction < 1.0f;
    if (probe.startSolid || probe.allSolid || (hit && !(probe.endPos.z < lowStart))) {
        if (!FindGround(settings, point, outHeight, outNormal)) return false;
        return !std::isfinite(lowest) || *outHeight >= lowest;
    }
    if (!hit && std::isfinite(lowest)) return false;
    Vector normal = probe.normal;
    if (std::fabs(normal.x) < 0.01f && std::fabs(normal.y) < 0.01f && std::fabs(normal.z) < 0.01f)
        normal = Vector(0, 0, 1);
    *outHeight = probe.endPos.z;
    *outNormal = normal;
    return true;
}

}  // namespace

bool RouteProbeGround(const TraceSettings& settings, const Vector& point, float* outHeight, Vector* outNormal) {
    return ProbeGroundAbove(settings, point, -std::numeric_limits<float>::infinity(), outHeight, outNormal);
}

void RouteTraceBox(const Vector& mins, const Vector& maxs, Vector* outMins, Vector* outMaxs) {
    *outMins = mins;
    *outMaxs = maxs;
    if (!(outMins->z >= kRouteStepHeight)) outMins->z = kRouteStepHeight;
    if (!(outMaxs->z >= outMins->z)) outMaxs->z = outMins->z;
}

RouteMoveSettings RouteMoveSettingsOf(const Nav* nav, const RouteRequest& request) {
    RouteMoveSettings settings;
    settings.context = nav->traceContext;
    settings.mask = static_cast<uint32_t>(nav->mask);
    settings.gridSize = nav->gridSize;
    settings.connectOffset = nav->connectOffset;
    settings.hull = request.hull;
    if (request.hull) RouteTraceBox(request.hullMins, request.hullMaxs, &settings.mins, &settings.maxs);
    return settings;
}

bool RouteMoveTraceClear(const RouteMoveSettings& settings, const Vector& a, const Vector& b) {
    if (!settings.context || !settings.context->engineTrace) return false;
    TraceRayDesc ray;
    if (settings.hull)
        InitBoxRay(ray, a, b, settings.mins, settings.maxs);
    else
        InitLineRay(ray, a + settings.connectOffset, b + settings.connectOffset);
    return TraceClear(*settings.context, ray, settings.mask);
}

bool RouteMoveGroundWalkable(const RouteMoveSettings& settings, const Vector& a, const Vector& b) {
    if (!settings.context || !settings.context->engineTrace || !Finite(a) || !Finite(b)) return false;
    TraceSettings probe;
    probe.context = settings.context;
    probe.mask = settings.mask;
    probe.gridSize = settings.gridSize;
    probe.connectOffset = settings.connectOffset;
    const float maxRise = static_cast<float>(settings.gridSize) + kStepUpSlack;
    float previous = 0.0f;
    Vector normal;
    if (!RouteProbeGround(probe, a, &previous, &normal)) return false;
    const double length = std::sqrt(DistanceSqr(a, b));
    const double samples = std::ceil(length / kRouteGroundSampleStep);
    // A move longer than the world is no move a route makes: the grid is
    // sampled, not the count trusted.
    if (!(samples < 1e6)) return false;
    const int count = std::max(1, static_cast<int>(samples));
    const Vector delta = b - a;
    for (int i = 1; i <= count; ++i) {
        const Vector sample = i == count ? b : a + delta * (static_cast<float>(i) / static_cast<float>(count));
        float height = 0.0f;
        // Ground further down than the drop allows fails the move whatever
        // it is, so the probe need not reach below it.
        if (!ProbeGroundAbove(probe, sample, previous - kMaxDrop - 1.0f, &height, &normal)) return false;
        if (static_cast<double>(normal.z) < kMinGroundNormalZ) return false;
        if (height - previous > maxRise || previous - height > kMaxDrop) return false;
        previous = height;
    }
    return true;
}

bool RouteMoveClear(const RouteMoveSettings& settings, const Vector& a, const Vector& b) {
    return RouteMoveTraceClear(settings, a, b) && RouteMoveGroundWalkable(settings, a, b);
}

void FindRoute(Nav* nav, const RouteRequest& request, RouteResult* result) {
    result->found = false;
    result->partial = false;
    result->reason = nullptr;
    result->nodes.RemoveAll();
    result->points.RemoveAll();
    result->length = 0.0f;

    // Under the lock: snap both ends, search, and copy out what the
    // smoothing needs (positions and which edges may be smoothed across).
    std::vector<Vector> points;
    std::vector<char> smoothable;  // edge k joins points[k] and points[k + 1]
    RouteMoveSettings move;
    {
        NavLock lock(nav);
        RouteContext ctx{nav, request, RouteMoveSettingsOf(nav, request),
                         std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX)};
        move = ctx.move;
        Node* start = SnapEnd(ctx, request.from);
        if (!start) {
            result->reason = "no node near start";
            return;
        }
        Node* goal = SnapEnd(ctx, request.to);
        if (!goal) {
            result->reason = "no node near goal";
            return;
        }
        Node* last = goal;
        if (start != goal) {
            Node* closest = nullptr;
            SearchRequest search;
            search.start = start;
            search.end = goal;
            search.hull = request.hull;
            search.hullMins = move.mins;
            search.hullMaxs = move.maxs;
            search.liveHeuristic = false;
            search.heuristic = request.heuristic;
            search.abort = request.abort;
            search.closest = &closest;
            const SearchOutcome outcome = RunSearchRequest(nav, search);
            if (outcome == SearchOutcome::kAborted) {
                result->reason = "search stopped";
                return;
            }
            if (outcome == SearchOutcome::kNoPath) {
                result->reason = "goal not reachable";
                if (!request.partial || !closest) return;
                result->partial = true;
                last = closest;
            }
        } else {
            start->cameFrom = nullptr;
        }
        result->found = !result->partial;
        if (last == start)
            result->nodes.AddToTail(start);
        else
            CollectPath(last, &result->nodes);

        const Vector& startPos = result->nodes[0]->pos;
        if (!request.from.node && DistanceSqr(request.from.position, startPos) > 0.0) {
            points.push_back(request.from.position);
            smoothable.push_back(1);
        }
        for (std::size_t k = 0; k < result->nodes.Count(); ++k) {
            points.push_back(result->nodes[k]->pos);
            if (k + 1 < result->nodes.Count())
                smoothable.push_back(TwoWaySlotLink(ctx.directions, result->nodes[k], result->nodes[k + 1]) ? 1 : 0);
        }
        if (result->found && !request.to.node && DistanceSqr(request.to.position, last->pos) > 0.0) {
            smoothable.push_back(1);
            points.push_back(request.to.position);
        }
    }

    // Outside the lock: the smoothing only traces the world.
    result->points.AddToTail(points[0]);
    std::size_t first = 0;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const bool runEnds = k + 2 == points.size() || !smoothable[k + 1];
        if (!smoothable[k]) {
            result->points.AddToTail(points[k + 1]);
            first = k + 1;
            continue;
        }
        if (!runEnds) continue;
        if (request.smooth)
            PullStraight(move, points, first, k + 1, request.abort, &result->points);
        else
            for (std::size_t i = first + 1; i <= k + 1; ++i) result->points.AddToTail(points[i]);
        first = k + 1;
    }
    double length = 0.0;
    for (std::size_t k = 1; k < result->points.Count(); ++k)
        length += std::sqrt(DistanceSqr(result->points[k - 1], result->points[k]));
    result->length = static_cast<float>(length);
}

void FreeRouteJob(RouteJob* route) { delete route; }
