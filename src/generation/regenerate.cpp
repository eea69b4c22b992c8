#include "generation/regenerate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <unordered_set>

#include "generation/generation.h"
#include "generation/ground.h"
#include "generation/lookahead.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"
#include "graph/node_links.h"
#include "graph/position_index.h"

RegionBox::RegionBox(const Vector& a, const Vector& b)
    : mins(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)),
      maxs(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)) {
    // std::min and std::max pass a NaN through from one side only; a box
    // with NaN anywhere must hold nothing, whichever corner carried it.
    const float all[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
    for (float v : all)
        if (v != v) mins = maxs = Vector(NAN, NAN, NAN);
}

namespace {

int DirectionCount(const Nav* nav) { return std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX); }

// How far up or down an accepted step can land from the node it leaves
// [wu], with a margin: a walk up to a grid step, a walk down of 30, a drop
// or a jump of the Nav's heights.
float StepReach(const Nav* nav) {
    float reach = std::max(static_cast<float>(nav->gridSize) + 0.1f, 30.0f);
    if (nav->maxDrop == nav->maxDrop) reach = std::max(reach, nav->maxDrop);
    if (nav->maxJump == nav->maxJump) reach = std::max(reach, nav->maxJump);
    return reach + 1.0f;
}

// The directions of `node` whose step may land in the box: the grid point
// one step away lies in the box across, and the node within a step's reach
// of it in height.
uint8_t DirectionsIntoBox(const Nav* nav, const RegionBox& box, const Node* node, float reach, int directionCount) {
    const Vector& p = node->pos;
    if (!(p.z >= box.mins.z - reach && p.z <= box.maxs.z + reach)) return 0;
    const float grid = static_cast<float>(nav->gridSize);
    uint8_t directions = 0;
    for (int d = 0; d < directionCount; ++d) {
        const float x = p.x + static_cast<float>(kDirectionStepX[d]) * grid;
        const float y = p.y + static_cast<float>(kDirectionStepY[d]) * grid;
        if (x >= box.mins.x && x <= box.maxs.x && y >= box.mins.y && y <= box.maxs.y)
            directions = static_cast<uint8_t>(directions | (1u << d));
    }
    return directions;
}

// Items of the k-d tree near a node inserted again: those of its slot
// neighbours and its parent that are back in the tree already.
struct ReinsertedNear {
    const Nav* nav;
    const Node* node;
    std::size_t inserted;

    static bool Next(void* context, int i, int32_t* item) {
        const auto* self = static_cast<const ReinsertedNear*>(context);
        if (i > NUM_DIRECTIONS_MAX) return false;
        const Node* near = i < NUM_DIRECTIONS_MAX ? self->node->connections[i] : self->node->parent;
        const bool usable = IsCurrentNode(self->nav, near) && static_cast<std::size_t>(near->id) < self->inserted;
        *item = usable ? near->id : -1;
        return true;
    }
};

// The k-d tree made again from the current positions in array order, as
// RemoveNode leaves it; the items before `firstChanged` that the tree
// already holds as such are kept.
void RebuildTreeFrom(Nav* nav, std::size_t firstChanged) {
    std::size_t same = 0;
    while (same < firstChanged && KdItemIs(nav->kdTree, same, nav->nodes[same], nav->nodes[same]->pos.x,
                                           nav->nodes[same]->pos.y, nav->nodes[same]->pos.z))
        ++same;
    KdTruncate(nav->kdTree, same);
    for (std::size_t i = same; i < nav->nodes.Count(); ++i) {
        Node* n = nav->nodes[i];
        ReinsertedNear near{nav, n, i};
        KdInsertNear(nav->kdTree, n->pos.x, n->pos.y, n->pos.z, n, &ReinsertedNear::Next, &near);
    }
}

}  // namespace

BoxRemoval RemoveNodesInBox(Nav* nav, const RegionBox& box) {
    BoxRemoval result;
    const std::size_t count = nav->nodes.Count();
    std::unordered_set<const Node*> removed;
    std::vector<bool> keep(count, true);
    std::size_t kept = 0;
    std::size_t firstChanged = count;
    for (std::size_t i = 0; i < count; ++i) {
        Node* node = nav->nodes[i];
        if (box.Contains(node->pos)) {
            removed.insert(node);
            keep[i] = false;
            if (firstChanged == count) firstChanged = i;
            continue;
        }
        node->id = static_cast<int32_t>(kept);
        nav->nodes[kept++] = node;
    }
    result.removed = removed.size();
    // An empty box still has its frontier: a wall taken away may open ground
    // where no node stood.
    while (nav->nodes.Count() > kept) nav->nodes.Remove(nav->nodes.Count() - 1);

    for (const Node* gone : removed) {
        Node* node = const_cast<Node*>(gone);
        // As RemoveNode: the neighbours' slots back to it are cleared, its
        // own slots and its last id stay, its links beside the slots go.
        // Only this Nav's nodes are written: the run may be on a worker,
        // which holds this Nav's lock alone, and another Nav's node (linked
        // by a script across grids) may be read by a search of that Nav
        // meanwhile; such a slot keeps the removed node, as a slot to a
        // removed node does after any removal.
        for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d) {
            Node* neighbour = node->connections[d];
            if (neighbour && neighbour->home == nav && !removed.count(neighbour) &&
                neighbour->connections[OppositeDirection(d)] == node)
                neighbour->connections[OppositeDirection(d)] = nullptr;
        }
        FreeNodeLinks(node);
        // Its id is still the one the published scores know it by.
        KeepDroppedScores(node);
        node->inNav = false;
    }
    CompactPublishedScores(nav, keep);

    // The kept nodes: links beside the slots into the box go; nodes whose
    // steps may land in the box lose their one-way slots into it and have
    // those steps marked untried.
    const float reach = StepReach(nav);
    for (Node* node : nav->nodes) {
        if (node->links) {
            const NodeLinks* links = node->links;
            for (std::size_t k = links->items.size(); k-- > 0;)
                if (removed.count(links->items[k].target)) RemoveNodeLink(node, links->items[k].target);
        }
        // Every slot counts for the clearing, the Nav's directions for the
        // steps tried again.
        const uint8_t into = DirectionsIntoBox(nav, box, node, reach, NUM_DIRECTIONS_MAX);
        if (!into) continue;
        const uint8_t followed = static_cast<uint8_t>((1u << DirectionCount(nav)) - 1u);
        uint8_t retried = 0;
        for (int d = 0; d < NUM_DIRECTIONS_MAX; ++d) {
            if (!(into & (1u << d))) continue;
            Node*& slot = node->connections[d];
            if (slot && removed.count(slot)) slot = nullptr;
            // A slot still set links two outside nodes: it stays, tried.
            if (slot || !(followed & (1u << d))) continue;
            retried = static_cast<uint8_t>(retried | (1u << d));
        }
        if (!retried) continue;
        node->scannedDirections = static_cast<uint8_t>(node->scannedDirections & ~retried);
        result.frontier.push_back(node);
    }

    if (removed.empty()) return result;
    nav->positionIndex->Rebuild(nav->gridSize);
    RebuildTreeFrom(nav, firstChanged);
    return result;
}

bool Regeneration::Claim() {
    if (nav_->generating) return false;
    nav_->generating = true;
    run_ = ++nav_->generationRuns;
    claimed_ = true;
    return true;
}

bool Regeneration::TakenOver() const { return nav_->generationRuns != run_; }

void Regeneration::Begin() {
    if (TakenOver()) return;
    BoxRemoval removal = RemoveNodesInBox(nav_, box_);
    removed_ = removal.removed;
    starts_ = std::move(removal.frontier);
}

Node* Regeneration::NextStart() {
    while (nextStart_ < starts_.size()) {
        Node* node = starts_[nextStart_++];
        if (IsCurrentNode(nav_, node)) return node;
    }
    // Then the seeds in the box that no node covers, as a full run takes them.
    while (nextSeed_ < nav_->walkableSeeds.Count()) {
        const WalkableSeed seed = nav_->walkableSeeds[nextSeed_++];
        if (!box_.Contains(seed.position) || GetNode(nav_, seed.position) ||
            BeyondDistanceLimit(nav_->maxDistanceOrigin, nav_->maxDistance, seed.position))
            continue;
        Node* node = ConstructNode(nav_->nodePool, seed.position, seed.normal, nullptr);
        AppendNode(nav_, node);
        IndexNode(nav_, node);
        ++added_;
        return node;
    }
    return nullptr;
}

bool Regeneration::Step(GenerationLookahead* lookahead) {
    if (TakenOver() || nav_->gridSize <= 0) return true;
    const int numDirections = DirectionCount(nav_);
    Node* node = nullptr;
    int direction = -1;
    for (;;) {
        if (stack_.empty()) {
            Node* start = NextStart();
            if (!start) return true;
            stack_.push_back(start);
        }
        node = stack_.back();
        // A node the script removed in the meantime is not gone on from.
        if (IsCurrentNode(nav_, node)) direction = FirstUntriedDirection(node, numDirections);
        if (direction >= 0) break;
        if (lookahead) lookahead->Done(node);
        stack_.pop_back();
    }
    node->scannedDirections = static_cast<uint8_t>(node->scannedDirections | (1u << direction));

    const StepOutcome outcome = lookahead ? lookahead->Evaluate(nav_, node, direction)
                                          : EvaluateStep(CurrentTraceSettings(nav_), node->pos, direction);
    if (!outcome.accepted) return false;
    // Nodes are made only in the box, and a link needs an end in it.
    const Node* existing = GetNode(nav_, outcome.ground);
    const bool fromInside = box_.Contains(node->pos);
    if (existing ? !fromInside && !box_.Contains(existing->pos) : !box_.Contains(outcome.ground)) return false;

    Node* const current = nav_->currentNode;
    const std::size_t countBefore = nav_->nodes.Count();
    Node* reached = outcome.oneWay ? AddOneWayNode(nav_, outcome.ground, outcome.normal, direction, node)
                                   : AddNode(nav_, outcome.ground, outcome.normal, direction, node);
    nav_->currentNode = current;
    if (reached && nav_->nodes.Count() != countBefore) {
        ++added_;
        stack_.push_back(reached);
    } else if (reached && lookahead && !outcome.oneWay) {
        // A reused node has just had its way back marked as tried.
        lookahead->Forget(reached, OppositeDirection(direction));
    }
    return false;
}

void Regeneration::Finish() {
    if (!claimed_ || TakenOver()) return;
    nav_->generating = false;
    nav_->generated = true;
}

void Regeneration::Abandon() {
    if (claimed_ && !TakenOver()) nav_->generating = false;
}

void Regeneration::RunClaimed(const std::atomic<bool>* abort) {
    // Traced ahead on the pool as a full run is: the steps of a box are the
    // same chain of depth-first steps.
    std::unique_ptr<GenerationLookahead> lookahead;
    if (nav_->threadPool) {
        try {
            lookahead = std::make_unique<GenerationLookahead>(nav_->threadPool, GenerationOptions{}.lookaheadHelpers);
        } catch (const std::bad_alloc&) {
            // Only a speed-up: every step is traced here instead.
        }
    }
    NavLock lock(nav_);
    try {
        Begin();
        HandOverNavLock(nav_);
        while (!Step(lookahead.get())) {
            if (abort && abort->load(std::memory_order_acquire)) break;
            HandOverNavLock(nav_);
        }
    } catch (...) {
        Abandon();
        throw;
    }
    Finish();
}

bool Regeneration::Run(const std::atomic<bool>* abort) {
    {
        NavLock lock(nav_);
        if (!Claim()) return false;
    }
    RunClaimed(abort);
    return true;
}
