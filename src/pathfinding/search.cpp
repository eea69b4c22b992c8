#include "pathfinding/search.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "engine/services.h"
#include "engine/trace.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "graph/node_links.h"
#include "pathfinding/open_set.h"
#include "pathfinding/search_state.h"

namespace {

// Scripts may change the heuristic while a search runs, and the search
// follows: each estimate reads it anew.
int32_t LiveHeuristic(const Nav* nav) { return __atomic_load_n(&nav->heuristic, __ATOMIC_RELAXED); }

float Estimate(int32_t heuristic, const Node* node, const Node* end) {
    switch (heuristic) {
        case HEURISTIC_MANHATTAN: {
            const float dy = std::fabs(end->pos.y - node->pos.y);
            const float dx = std::fabs(end->pos.x - node->pos.x);
            const float dz = std::fabs(end->pos.z - node->pos.z);
            return static_cast<float>(static_cast<double>(dy) + dx + dz);
        }
        case HEURISTIC_EUCLIDEAN:
            return NodeDistance(node, end);
        default:  // HEURISTIC_CUSTOM and anything else: a uniform-cost search
            return 0.0f;
    }
}

float RequestEstimate(const Nav* nav, const SearchRequest& request, const Node* node) {
    return Estimate(request.liveHeuristic ? LiveHeuristic(nav) : request.heuristic, node, request.end);
}

std::size_t NodeIndex(const Node* node) { return static_cast<std::size_t>(node->id); }

bool Aborted(const SearchRequest& request) {
    return request.abort && request.abort->load(std::memory_order_relaxed);
}

}  // namespace

// The home is checked first: it never changes, while the owner of another
// Nav's node may be changing under that Nav's lock right now.
bool Searchable(const Nav* nav, const Node* node) { return node->home == nav && node->Owner() == nav; }

void CollectPath(const SearchState& state, Node* last, GrowableArray<Node*>* path) {
    for (Node* node = last; node;) {
        path->AddToTail(node);
        const std::size_t id = NodeIndex(node);
        node = state.Peek(id) ? state.ColdOf(id).cameFrom : nullptr;
    }
    std::reverse(path->begin(), path->end());
}

float EstimateCost(const Nav* nav, const Node* node, const Node* end) {
    return Estimate(LiveHeuristic(nav), node, end);
}

bool HullPasses(const Nav* nav, const Node* a, const Node* b, const Vector& mins, const Vector& maxs) {
    if (!nav->traceContext || !nav->traceContext->engineTrace) return false;
    TraceRayDesc ray;
    InitBoxRay(ray, a->pos, b->pos, mins, maxs);
    TraceResult result{};
    CastTrace(*nav->traceContext, ray, static_cast<uint32_t>(nav->mask), &result);
    return !(result.fraction < 1.0f) && !result.allSolid && !result.startSolid;
}

namespace {

std::size_t IdOf(const Node* node) { return static_cast<std::size_t>(node->id); }

// One run of the search from a clean slate and how it ended; none when the
// quick open list met a NaN score and the run must be made again in exact
// mode.
std::optional<Status> RunSearch(Nav* nav, const SearchRequest& request, SearchState& state, bool exact) {
    Node* start = request.start;
    Node* end = request.end;
    state.Begin(nav->nodes.Count());
    state.nodes = nav->nodes.begin();
    OpenSetClear(state, exact);
    {
        state.Touch(IdOf(start)).scoreG = 0.0f;
        SearchState::Cold& cold = state.ColdOf(IdOf(start));
        cold.cameFrom = nullptr;
        cold.scoreF = RequestEstimate(nav, request, start);
    }
    if (!OpenSetAdd(state, start)) return std::nullopt;
    if (Aborted(request)) return Status::kAborted;
    float closestDistance = 0.0f;
    if (request.closest) {
        *request.closest = start;
        closestDistance = NodeDistance(start, end);
    }

    for (;;) {
        const OpenPick pick = OpenSetPeek(state);
        Node* current = pick.node;
        if (!current) return Status::kNoPath;
        if (current == end) return Status::kOk;
        // Records lie far apart on a large grid, so each miss is started as
        // early as its address is known: the neighbours' first lines all at
        // once rather than one after another (and before the heap is put in
        // order again), then their cells, those of the node the heap would
        // give next while this one is expanded (its diagonal slots were
        // fetched when it was filed), and the diagonal slots of every node
        // filed.
        const int directions = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
        for (int d = 0; d < directions; ++d)
            if (const Node* next = current->connections[d]) __builtin_prefetch(next);
        OpenSetTake(state, pick);
        // The neighbours' records have come in while the heap was put in
        // order: their ids name the cells to fetch next, all at once.
        for (int d = 0; d < directions; ++d) {
            if (const Node* next = current->connections[d]) {
                __builtin_prefetch(state.Address(IdOf(next)), 1);
                __builtin_prefetch(state.ColdAddress(IdOf(next)), 1);
            }
        }
        if (request.closest) {
            const float distance = NodeDistance(current, end);
            if (distance < closestDistance) {
                closestDistance = distance;
                *request.closest = current;
            }
        }
        if (const Node* likely = OpenSetLikelyNext(state)) {
            __builtin_prefetch(likely);
            __builtin_prefetch(state.Address(state.openHeap[0].id));
            for (int d = 0; d < directions; ++d)
                if (const Node* next = likely->connections[d]) __builtin_prefetch(next);
        }
        const float currentG = state.Touch(IdOf(current)).scoreG;
        // Files `next` as reached from `current` at cost `g`; false when the
        // quick open list met a NaN score. Inlined at both calls: it runs for
        // every neighbour weighed, and a call of its own costs the search
        // several per cent.
        const auto reach = [&](Node* next, SearchState::Hot& hot, float g, bool walked)
                               __attribute__((always_inline)) {
            // An equal cost does not replace the route already known.
            if ((hot.tag & SearchState::kOpen) && hot.scoreG <= g) return true;
            if (walked && request.hull && !HullPasses(nav, current, next, request.hullMins, request.hullMaxs)) return true;
            SearchState::Cold& cold = state.ColdOf(IdOf(next));
            cold.cameFrom = current;
            hot.scoreG = g;
            cold.scoreF = RequestEstimate(nav, request, next) + g;
            if (!OpenSetAdd(state, next)) return false;
            // Its diagonal slots lie on the record's second line, which a
            // neighbour's look did not bring in.
            if (directions > 4) __builtin_prefetch(&next->connections[4]);
            return true;
        };
        for (int d = 0; d < directions; ++d) {
            Node* next = current->connections[d];
            if (!next || !Searchable(nav, next)) continue;
            SearchState::Hot& hot = state.Touch(IdOf(next));
            if ((hot.tag & SearchState::kClosed) || next->disabled) continue;
            if (!reach(next, hot, NodeDistance(next, current) + currentG, true)) return std::nullopt;
        }
        // Then the node's links beside the slots, in their order, at their
        // own cost. They are not walked, so a hull search does not trace them.
        if (const NodeLinks* links = LinksOf(current)) {
            for (const NodeLink& link : links->items) {
                Node* next = link.target;
                if (!Searchable(nav, next)) continue;
                SearchState::Hot& hot = state.Touch(IdOf(next));
                if ((hot.tag & SearchState::kClosed) || next->disabled) continue;
                if (!reach(next, hot, link.cost + currentG, false)) return std::nullopt;
            }
        }
        if (Aborted(request)) return Status::kAborted;
    }
}

}  // namespace

Status RunSearchRequest(Nav* nav, const SearchRequest& request, SearchState& state) {
    std::optional<Status> status = RunSearch(nav, request, state, false);
    if (!status) status = RunSearch(nav, request, state, true);
    // The exact open list takes NaN scores in its stride.
    return status.value_or(Status::kNoPath);
}

void ExecuteFindPath(Nav* nav, const PathQuery& query, PathResult* result) {
    result->status = Status::kNoPath;
    result->found = false;
    result->path.RemoveAll();
    try {
        NavSearchLock lock(nav);
        // The scores scripts read afterwards are this search's, also when it
        // finds nothing to search: then no node has any.
        std::unique_ptr<SearchState> state = TakeSearchState(nav);
        state->Begin(nav->nodes.Count());
        Node* start = query.start;
        Node* end = query.end;
        if (start && end && start != end && Searchable(nav, start) && Searchable(nav, end)) {
            SearchRequest request;
            request.start = start;
            request.end = end;
            request.hull = query.hull;
            request.hullMins = query.hullMins;
            request.hullMaxs = query.hullMaxs;
            request.abort = query.abort;
            result->status = RunSearchRequest(nav, request, *state);
            if (result->status == Status::kOk) {
                result->found = true;
                CollectPath(*state, end, &result->path);
            }
        }
        // A query filled by hand (tools, tests) drew no order: it draws one now.
        PublishSearchState(nav, query.scoreOrder ? query.scoreOrder : NextScoreOrder(nav), std::move(state));
    } catch (const std::bad_alloc&) {
        // No path, and the grid keeps the scores it had.
        result->status = Status::kOutOfMemory;
        result->found = false;
        result->path.RemoveAll();
    }
}
