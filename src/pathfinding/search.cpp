#include "pathfinding/search.h"

#include <algorithm>
#include <cmath>

#include "engine/services.h"
#include "engine/trace.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "graph/node_links.h"
#include "jobs/job_info.h"
#include "pathfinding/open_set.h"

namespace {

// A node the search may enter or start from: one of this Nav's current
// nodes. The home is checked first: it never changes, while the owner of
// another Nav's node may be changing under that Nav's lock right now.
bool Searchable(const Nav* nav, const Node* node) { return node->home == nav && node->owner == nav; }

// Scripts may change the heuristic while a search runs, and the search
// follows: each estimate reads it anew.
int32_t LiveHeuristic(const Nav* nav) { return __atomic_load_n(&nav->heuristic, __ATOMIC_RELAXED); }

void BuildPath(JobInfo_t* job, Node* end) {
    for (Node* node = end; node; node = node->cameFrom) job->path.AddToTail(node);
    std::reverse(job->path.begin(), job->path.end());
}

}  // namespace

float EstimateCost(const Nav* nav, const Node* node, const Node* end) {
    switch (LiveHeuristic(nav)) {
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

bool HullPasses(const Nav* nav, const Node* a, const Node* b, const Vector& mins, const Vector& maxs) {
    if (!nav->traceContext || !nav->traceContext->engineTrace) return false;
    TraceRayDesc ray;
    InitBoxRay(ray, a->pos, b->pos, mins, maxs);
    TraceResult result{};
    CastTrace(*nav->traceContext, ray, static_cast<uint32_t>(nav->mask), &result);
    return !(result.fraction < 1.0f) && !result.allSolid && !result.startSolid;
}

void ResetSearch(Nav* nav) {
    ResetSearchFields(nav);
    nav->openList.RemoveAll();
    nav->closedList.RemoveAll();
    OpenSetClear(nav, true);
}

void AddToOpen(Nav* nav, Node* node) {
    node->open = true;
    nav->openList.AddToTail(node);
}

void CloseNode(Nav* nav, Node* node) {
    node->closed = true;
    for (std::size_t i = 0; i < nav->openList.Count(); ++i) {
        if (nav->openList[i] == node) {
            nav->openList.Remove(i);
            return;
        }
    }
    Msg("Failed to remove Node!?\n");
}

Node* LowestScoreNode(const Nav* nav) {
    Node* lowest = nullptr;
    for (Node* node : nav->openList)
        if (!lowest || node->scoreF < lowest->scoreF) lowest = node;
    return lowest;
}

namespace {

enum class SearchEnd { kNoPath, kFound, kAborted, kNaN };

// One run of the search from a clean slate; kNaN when the quick open list
// met a NaN score and the run must be made again in exact mode.
SearchEnd RunSearch(Nav* nav, JobInfo_t* job, Node* start, Node* end, bool exact) {
    ResetSearch(nav);
    OpenSetClear(nav, exact);
    TouchSearchFields(start);
    start->cameFrom = nullptr;
    start->scoreF = EstimateCost(nav, start, end);
    start->scoreG = 0.0f;
    if (!OpenSetAdd(nav, start)) return SearchEnd::kNaN;
    if (job->abort.load(std::memory_order_relaxed)) return SearchEnd::kAborted;

    for (;;) {
        const OpenPick pick = OpenSetPeek(nav);
        Node* current = pick.node;
        if (!current) return SearchEnd::kNoPath;
        if (current == end) return SearchEnd::kFound;
        // Records lie far apart on a large grid, so each miss is started as
        // early as its address is known: the neighbours' first lines all at
        // once rather than one after another (and before the heap is put in
        // order again), those of the node the heap would give next while this
        // one is expanded (its links were fetched when it was filed), and the
        // links of every node filed.
        const int directions = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
        for (int d = 0; d < directions; ++d)
            if (const Node* next = current->connections[d]) __builtin_prefetch(next);
        OpenSetTake(nav, pick);
        if (const Node* likely = OpenSetLikelyNext(nav)) {
            __builtin_prefetch(likely);
            for (int d = 0; d < directions; ++d)
                if (const Node* next = likely->connections[d]) __builtin_prefetch(next);
        }
        // Files `next` as reached from `current` at cost `g`; false when the
        // quick open list met a NaN score.
        const auto reach = [&](Node* next, float g, bool walked) {
            // An equal cost does not replace the route already known.
            if (next->open && next->scoreG <= g) return true;
            if (walked && job->hull && !HullPasses(nav, current, next, job->hullMins, job->hullMaxs)) return true;
            next->cameFrom = current;
            next->scoreG = g;
            next->scoreF = EstimateCost(nav, next, end) + g;
            if (!OpenSetAdd(nav, next)) return false;
            __builtin_prefetch(next->connections);
            return true;
        };
        for (int d = 0; d < directions; ++d) {
            Node* next = current->connections[d];
            if (!next || !Searchable(nav, next)) continue;
            TouchSearchFields(next);
            if (next->closed || next->disabled) continue;
            if (!reach(next, NodeDistance(next, current) + current->scoreG, true)) return SearchEnd::kNaN;
        }
        // Then the node's links beside the slots, in their order, at their
        // own cost. They are not walked, so a hull search does not trace them.
        if (const NodeLinks* links = LinksOf(current)) {
            for (const NodeLink& link : links->items) {
                Node* next = link.target;
                if (!Searchable(nav, next)) continue;
                TouchSearchFields(next);
                if (next->closed || next->disabled) continue;
                if (!reach(next, link.cost + current->scoreG, false)) return SearchEnd::kNaN;
            }
        }
        if (job->abort.load(std::memory_order_relaxed)) return SearchEnd::kAborted;
    }
}

}  // namespace

void ExecuteFindPath(Nav* nav, JobInfo_t* job, Node* start, Node* end) {
    NavLock lock(nav);
    ResetSearch(nav);
    job->found = false;
    if (!start || !end || start == end || !Searchable(nav, start) || !Searchable(nav, end)) return;
    SearchEnd result = RunSearch(nav, job, start, end, false);
    if (result == SearchEnd::kNaN) result = RunSearch(nav, job, start, end, true);
    if (result != SearchEnd::kFound) return;
    job->found = true;
    BuildPath(job, end);
}
