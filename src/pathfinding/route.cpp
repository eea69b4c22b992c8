#include "pathfinding/route.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/trace.h"
#include "generation/ground.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "pathfinding/search.h"
#include "pathfinding/search_state.h"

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
/// point, a point as far ahead as `clear` lets it reach is kept next.
/// kDoubling searches for it by doubling the span, then halving; kFarFirst
/// tries the run's last point first (most of a run is often in sight) and
/// otherwise halves between the next point and the last. Appends the
/// indices kept after `first`, `last` included.
template <typename Clear>
void PullIndices(std::size_t first, std::size_t last, RouteRequest::Pull pull, const std::atomic<bool>* abort,
                 Clear clear, std::vector<std::size_t>* out) {
    std::size_t anchor = first;
    while (anchor < last) {
        std::size_t good = anchor + 1;
        std::size_t bad = 0;
        if (!(abort && abort->load(std::memory_order_relaxed)) && good < last) {
            if (pull == RouteRequest::Pull::kFarFirst) {
                if (clear(anchor, last))
                    good = last;
                else
                    bad = last;
            } else {
                for (std::size_t span = 2; good < last; span *= 2) {
                    const std::size_t probe = std::min(anchor + span, last);
                    if (!clear(anchor, probe)) {
                        bad = probe;
                        break;
                    }
                    good = probe;
                }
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
struct PullInput {
    const RouteMoveSettings& settings;
    const std::vector<Vector>& points;
    const std::vector<const Node*>& nodes;  ///< the node at each point, or null (an end's own position)
    int directions;
    const RouteRequest& request;

    bool Ground(std::size_t a, std::size_t b) const {
        if (request.groundFromNodes && nodes[a] && nodes[b])
            return RouteMoveGroundOnGrid(settings, directions, nodes[a], nodes[b]);
        return RouteMoveGroundWalkable(settings, points[a], points[b]);
    }
};

void PullStraight(const PullInput& in, std::size_t first, std::size_t last, GrowableArray<Vector>* out) {
    const RouteMoveSettings& settings = in.settings;
    const std::vector<Vector>& points = in.points;
    const RouteRequest::Pull pull = in.request.pull;
    const std::atomic<bool>* abort = in.request.abort;
    std::vector<std::size_t> traced;
    PullIndices(first, last, pull, abort, [&](std::size_t a, std::size_t b) {
        return RouteMoveTraceClear(settings, points[a], points[b]);
    }, &traced);
    std::size_t from = first;
    std::vector<std::size_t> again;
    for (std::size_t to : traced) {
        if (to == from + 1 || in.Ground(from, to)) {
            out->AddToTail(points[to]);
        } else {
            again.clear();
            PullIndices(from, to, pull, abort, [&](std::size_t a, std::size_t b) {
                return RouteMoveTraceClear(settings, points[a], points[b]) && in.Ground(a, b);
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

namespace {

TraceSettings ProbeSettingsOf(const RouteMoveSettings& settings) {
    TraceSettings probe;
    probe.context = settings.context;
    probe.mask = settings.mask;
    probe.gridSize = settings.gridSize;
    probe.connectOffset = settings.connectOffset;
    return probe;
}

}  // namespace

bool RouteMoveGroundWalkable(const RouteMoveSettings& settings, const Vector& a, const Vector& b) {
    if (!settings.context || !settings.context->engineTrace || !Finite(a) || !Finite(b)) return false;
    const TraceSettings probe = ProbeSettingsOf(settings);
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

namespace {

/// The node linked two-way from `node` in the step (dx, dy), at the grid
/// step's exact offset, or null.
const Node* GridStep(int directions, const Node* node, int dx, int dy, float grid) {
    if (dx == 0 && dy == 0) return node;
    for (int d = 0; d < directions; ++d) {
        if (kDirectionStepX[d] != dx || kDirectionStepY[d] != dy) continue;
        const Node* next = node->connections[d];
        if (!next || next->connections[OppositeDirection(d)] != node) return nullptr;
        if (std::fabs(next->pos.x - (node->pos.x + dx * grid)) > 0.01f ||
            std::fabs(next->pos.y - (node->pos.y + dy * grid)) > 0.01f)
            return nullptr;
        return next;
    }
    return nullptr;
}

/// Walks a grid cell's corner node along the samples of one move.
class GridCellWalker {
public:
    GridCellWalker(int directions, const Node* origin, float grid)
        : directions_(directions), corner_(origin), origin_(origin->pos), grid_(grid) {}

    /// The ground height the grid gives at the sample's xy, or false where
    /// the sample lies neither on a node nor on a level side of a cell
    /// between two nodes linked two-way.
    bool Height(const Vector& sample, float* outHeight) {
        const double u = (static_cast<double>(sample.x) - origin_.x) / grid_;
        const double v = (static_cast<double>(sample.y) - origin_.y) / grid_;
        if (!(std::fabs(u) < 1e6 && std::fabs(v) < 1e6)) return false;
        constexpr double kOnLine = 1e-4;  // a sample this close to a grid line lies on it
        int ci = static_cast<int>(std::floor(u + kOnLine));
        int cj = static_cast<int>(std::floor(v + kOnLine));
        double fu = u - ci, fv = v - cj;
        if (fu < kOnLine) fu = 0.0;
        if (fv < kOnLine) fv = 0.0;
        // Move the corner node to the cell, one linked step at a time (the
        // diagonal, else either side); where no link leads on, the sample
        // is probed and the corner stays to try again from the next.
        while (ci_ != ci || cj_ != cj) {
            const int dx = ci > ci_ ? 1 : ci < ci_ ? -1 : 0;
            const int dy = cj > cj_ ? 1 : cj < cj_ ? -1 : 0;
            const Node* next = GridStep(directions_, corner_, dx, dy, grid_);
            int sx = dx, sy = dy;
            if (!next && dx != 0 && dy != 0) {
                if ((next = GridStep(directions_, corner_, dx, 0, grid_)))
                    sy = 0;
                else if ((next = GridStep(directions_, corner_, 0, dy, grid_)))
                    sx = 0;
            }
            if (!next) return false;
            corner_ = next;
            ci_ += sx;
            cj_ += sy;
        }
        const Node* c00 = corner_;
        if (fu == 0.0 && fv == 0.0) {
            *outHeight = c00->pos.z;
            return true;
        }
        const Node* c10 = GridStep(directions_, c00, 1, 0, grid_);
        const Node* c01 = GridStep(directions_, c00, 0, 1, grid_);
        if (fv == 0.0 || fu == 0.0) {  // on a side of the cell: its two ends
            const Node* end = fv == 0.0 ? c10 : c01;
            // A side that climbs or falls may hide a step between its nodes
            // that the samples would see; a level one is read off the grid.
            if (!end || std::fabs(end->pos.z - c00->pos.z) > 1.0f) return false;
            *outHeight = static_cast<float>(c00->pos.z + (end->pos.z - c00->pos.z) * (fv == 0.0 ? fu : fv));
            return true;
        }
        return false;
    }

    const Node* Corner() const { return corner_; }

private:
    int directions_;
    const Node* corner_;
    Vector origin_;
    float grid_;
    int ci_ = 0;
    int cj_ = 0;
};

}  // namespace

bool RouteMoveGroundOnGrid(const RouteMoveSettings& settings, int directions, const Node* a, const Node* b) {
    if (!settings.context || !settings.context->engineTrace || !a || !b || !Finite(a->pos) || !Finite(b->pos))
        return false;
    if (!(settings.gridSize > 0)) return RouteMoveGroundWalkable(settings, a->pos, b->pos);
    const TraceSettings probe = ProbeSettingsOf(settings);
    const float grid = static_cast<float>(settings.gridSize);
    const float maxRise = grid + kStepUpSlack;
    GridCellWalker walker(directions, a, grid);
    float previous = 0.0f;
    Vector normal;
    if (!walker.Height(a->pos, &previous) && !RouteProbeGround(probe, a->pos, &previous, &normal)) return false;
    const double length = std::sqrt(DistanceSqr(a->pos, b->pos));
    const double samples = std::ceil(length / kRouteGroundSampleStep);
    if (!(samples < 1e6)) return false;
    const int count = std::max(1, static_cast<int>(samples));
    const Vector delta = b->pos - a->pos;
    for (int i = 1; i <= count; ++i) {
        const Vector sample =
            i == count ? b->pos : a->pos + delta * (static_cast<float>(i) / static_cast<float>(count));
        float height = 0.0f;
        // The grid speaks for the sample only where its ground lies close
        // under the move (not a floor above or below the one walked) and,
        // at the end, where its walk arrived at the end node itself.
        const bool fromGrid = walker.Height(sample, &height) && std::fabs(height - sample.z) <= grid &&
                              (i != count || walker.Corner() == b);
        if (!fromGrid) {
            if (!ProbeGroundAbove(probe, sample, previous - kMaxDrop - 1.0f, &height, &normal)) return false;
            if (static_cast<double>(normal.z) < kMinGroundNormalZ) return false;
        }
        if (height - previous > maxRise || previous - height > kMaxDrop) return false;
        previous = height;
    }
    return true;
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
    std::vector<const Node*> pointNodes;
    std::vector<char> smoothable;  // edge k joins points[k] and points[k + 1]
    RouteMoveSettings move;
    int directions = 0;
    auto lock = std::make_unique<NavSearchLock>(nav);
    // A route's search state is its own: it is set aside for reuse when the
    // route ends, and the scores scripts read stay those of the last
    // FindPath or Flood.
    std::unique_ptr<SearchState> state = TakeSearchState(nav);
    struct GiveBack {
        Nav* nav;
        std::unique_ptr<SearchState>& state;
        ~GiveBack() { ReturnSearchState(nav, std::move(state)); }
    } giveBack{nav, state};
    {
        RouteContext ctx{nav, request, RouteMoveSettingsOf(nav, request),
                         std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX)};
        move = ctx.move;
        directions = ctx.directions;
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
            const Status outcome = RunSearchRequest(nav, search, *state);
            if (outcome == Status::kAborted) {
                result->reason = "search stopped";
                return;
            }
            if (outcome == Status::kNoPath) {
                result->reason = "goal not reachable";
                if (!request.partial || !closest) return;
                result->partial = true;
                last = closest;
            }
        }
        result->found = !result->partial;
        if (last == start)
            result->nodes.AddToTail(start);
        else
            CollectPath(*state, last, &result->nodes);

        const Vector& startPos = result->nodes[0]->pos;
        if (!request.from.node && DistanceSqr(request.from.position, startPos) > 0.0) {
            points.push_back(request.from.position);
            pointNodes.push_back(nullptr);
            smoothable.push_back(1);
        }
        for (std::size_t k = 0; k < result->nodes.Count(); ++k) {
            points.push_back(result->nodes[k]->pos);
            pointNodes.push_back(result->nodes[k]);
            if (k + 1 < result->nodes.Count())
                smoothable.push_back(TwoWaySlotLink(ctx.directions, result->nodes[k], result->nodes[k + 1]) ? 1 : 0);
        }
        if (result->found && !request.to.node && DistanceSqr(request.to.position, last->pos) > 0.0) {
            smoothable.push_back(1);
            points.push_back(request.to.position);
            pointNodes.push_back(nullptr);
        }
    }

    // Outside the lock: the smoothing only traces the world. Reading the
    // ground off the grid reads the path's nodes and their links, so that
    // smoothing keeps the lock.
    if (!(request.smooth && request.groundFromNodes)) lock.reset();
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
            PullStraight(PullInput{move, points, pointNodes, directions, request}, first, k + 1, &result->points);
        else
            for (std::size_t i = first + 1; i <= k + 1; ++i) result->points.AddToTail(points[i]);
        first = k + 1;
    }
    double length = 0.0;
    for (std::size_t k = 1; k < result->points.Count(); ++k)
        length += std::sqrt(DistanceSqr(result->points[k - 1], result->points[k]));
    result->length = static_cast<float>(length);
}
