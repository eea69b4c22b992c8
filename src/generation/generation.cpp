#include "generation/generation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "generation/ground.h"
#include "generation/lookahead.h"
#include "graph/kdtree.h"
#include "graph/nav.h"
#include "graph/nav_lock.h"

namespace {

void FinishRun(Nav* nav) {
    nav->generated = true;
    nav->generating = false;
}

}  // namespace

int FirstUntriedDirection(const Node* node, int numDirections) {
    for (int d = 0; d < numDirections; ++d)
        if (!(node->scannedDirections & (1u << d))) return d;
    return -1;
}

Node* AddOneWayNode(Nav* nav, const Vector& ground, const Vector& normal, int direction, Node* parent) {
    const int back = OppositeDirection(direction);
    Node* existing = GetNode(nav, ground);
    Node* const keptBack = existing ? existing->connections[back] : nullptr;
    const uint8_t keptScanned = existing ? existing->scannedDirections : 0;
    Node* node = AddNode(nav, ground, normal, direction, parent);
    if (!node) return nullptr;
    node->connections[back] = keptBack;
    node->scannedDirections = existing ? keptScanned : static_cast<uint8_t>(node->scannedDirections & ~(1u << back));
    return node;
}

void AddWalkableSeed(Nav* nav, const Vector& position, const Vector& normal) {
    const float grid = static_cast<float>(nav->gridSize);
    WalkableSeed seed;
    seed.position = Vector(SnapToGrid(position.x, grid), SnapToGrid(position.y, grid), position.z);
    seed.normal = normal;
    nav->walkableSeeds.AddToTail(seed);
}

Node* NextSeedNode(Nav* nav) {
    for (;;) {
        const int32_t count = static_cast<int32_t>(nav->walkableSeeds.Count());
        // The seed list may have been emptied since the cursor was set.
        if (nav->nextSeed < 0 || nav->nextSeed >= count) {
            nav->nextSeed = -1;
            return nullptr;
        }
        const WalkableSeed seed = nav->walkableSeeds[static_cast<std::size_t>(nav->nextSeed)];
        nav->nextSeed = nav->nextSeed + 1 < count ? nav->nextSeed + 1 : -1;
        if (GetNode(nav, seed.position) || BeyondDistanceLimit(nav->maxDistanceOrigin, nav->maxDistance, seed.position)) continue;
        Node* node = ConstructNode(nav->nodePool, seed.position, seed.normal, nullptr);
        AppendNode(nav, node);
        IndexNode(nav, node);
        return node;
    }
}

void StartGenerationRun(Nav* nav) {
    nav->nextSeed = nav->walkableSeeds.IsEmpty() ? -1 : 0;
    nav->currentNode = nullptr;
    nav->generated = false;
    nav->generating = true;
    ++nav->generationRuns;
    ClearNodes(nav);
    KdClear(nav->kdTree);
}

bool GenerateStep(Nav* nav, GenerationLookahead* lookahead) {
    if (nav->generated || !nav->generating) return true;
    // With no positive grid size every step would land where it started and
    // add a node there for ever: such a run ends at once.
    if (nav->gridSize <= 0) {
        FinishRun(nav);
        return true;
    }
    const int numDirections = std::clamp(nav->numDirections, 0, NUM_DIRECTIONS_MAX);
    Node* node = nullptr;
    int direction = -1;
    for (;;) {
        if (!nav->currentNode) {
            nav->currentNode = NextSeedNode(nav);
            if (!nav->currentNode) {
                FinishRun(nav);
                return true;
            }
        }
        node = nav->currentNode;
        direction = FirstUntriedDirection(node, numDirections);
        if (direction >= 0) break;
        if (lookahead) lookahead->Done(node);
        nav->currentNode = node->parent;
    }

    nav->lastDirection = direction;
    node->scannedDirections = static_cast<uint8_t>(node->scannedDirections | (1u << direction));

    const StepOutcome outcome = lookahead ? lookahead->Evaluate(nav, node, direction)
                                          : EvaluateStep(CurrentTraceSettings(nav), node->pos, direction);
    if (!outcome.accepted) return false;
    if (outcome.oneWay) {
        AddOneWayNode(nav, outcome.ground, outcome.normal, direction, node);
        return false;
    }
    const std::size_t countBefore = nav->nodes.Count();
    Node* reached = AddNode(nav, outcome.ground, outcome.normal, direction, node);
    // A reused node has just had its way back marked as tried.
    if (lookahead && reached && nav->nodes.Count() == countBefore)
        lookahead->Forget(reached, OppositeDirection(direction));
    return false;
}

void RunGeneration(Nav* nav, const std::atomic<bool>* abort, const GenerationOptions& options) {
    std::unique_ptr<GenerationLookahead> lookahead;
    if (options.lookaheadHelpers > 0 && nav->threadPool) {
        try {
            lookahead = std::make_unique<GenerationLookahead>(nav->threadPool, options.lookaheadHelpers);
        } catch (const std::bad_alloc&) {
            // Tracing ahead is only a speed-up: without memory for it, every
            // step is traced here.
        }
    }
    // Held step by step: whoever waits for the Nav (a script method, a path
    // search) gets it after the current step.
    NavLock lock(nav);
    // The look-ahead's workers stop before the Nav is given back: whoever
    // takes it next may see the run ended, and from then on nothing may trace
    // for it (a script may change the world or close the module).
    struct StopLookaheadFirst {
        std::unique_ptr<GenerationLookahead>& lookahead;
        ~StopLookaheadFirst() { lookahead.reset(); }
    } stopLookaheadFirst{lookahead};
    try {
        while (!GenerateStep(nav, lookahead.get())) {
            if (abort && abort->load(std::memory_order_acquire)) break;
            HandOverNavLock(nav);
        }
    } catch (...) {
        // A run that cannot go on (out of memory) ends without a grid, and
        // the Nav may be generated again.
        nav->generating = false;
        throw;
    }
}

void RunGeneration(Nav* nav, const std::atomic<bool>* abort) { RunGeneration(nav, abort, GenerationOptions{}); }
