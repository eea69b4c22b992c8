// Grid generation: walkable seeds, the depth-first generation step and the
// run that repeats it. A run fills a Nav with every node reachable over
// walkable ground from its seeds, trying one direction of one node per step so
// that a background run can be stopped between steps.
#pragma once

#include <atomic>

#include "engine/vector.h"

struct Nav;
struct Node;

/// Appends a seed with x and y snapped to the grid; no trace is made.
void AddWalkableSeed(Nav* nav, const Vector& position, const Vector& normal);
/// The next seed of the run made into a node (appended and indexed), skipping
/// seeds already covered by a node or beyond the distance limit. Null when the
/// seeds are exhausted.
Node* NextSeedNode(Nav* nav);

/// AddNode for a drop or a jump: links `parent` to the node in `direction`
/// only. The node's own slot back and its mark of that direction as tried
/// stay as they were (none for a new node), so it is explored that way as
/// usual: a drop is climbed back only where a walker can go up.
Node* AddOneWayNode(Nav* nav, const Vector& ground, const Vector& normal, int direction, Node* parent);

/// The resets made before the first step of a run: first seed, no cursor,
/// generating, and an empty grid and spatial index.
/// The first of the node's first `numDirections` directions whose step has
/// not been tried yet, or -1 when every one has.
int FirstUntriedDirection(const Node* node, int numDirections);

void StartGenerationRun(Nav* nav);

class GenerationLookahead;

/// Tries one direction of the current node. True when the run is finished
/// (or not running). With `lookahead`, traces come from work done ahead.
bool GenerateStep(Nav* nav, GenerationLookahead* lookahead = nullptr);

struct GenerationOptions {
    /// Pool calls tracing the current node's other directions ahead of time;
    /// 0 traces every step on the calling thread alone.
    int lookaheadHelpers = 4;
};

/// Repeats GenerateStep to the end of the run, or until `abort` (may be null)
/// is set after a step. Traces ahead on the Nav's thread pool when it has one.
/// Takes the Nav's lock itself, handing it over between steps to whoever
/// waits for it: call it without holding the lock. A step that throws (out
/// of memory) ends the run: `generating` is cleared and the exception passes on.
void RunGeneration(Nav* nav, const std::atomic<bool>* abort);
void RunGeneration(Nav* nav, const std::atomic<bool>* abort, const GenerationOptions& options);
