// Tracing a generation run's steps ahead of time.
//
// The traces of a step depend only on the position stepped from, the
// direction and the Nav's trace settings, never on which nodes exist. So the
// pool traces steps before the run asks for them, and a step takes its
// outcome from that work instead of tracing; outcomes are applied one by one
// in the order a plain run applies them, so the grid is the same node for node.
//
// What is traced ahead: every untried direction of each node the run reaches.
// With four directions that is too little to keep the workers busy, so the
// next few nodes of the walk are guessed as well (one grid step on, first
// direction first), and a worker that finds a guessed step walkable queues the
// step after it. Work is keyed by exact position, so a guess is used only when
// the run really puts a node there. Pieces are taken newest first, which
// follows the depth-first order of the run itself.
//
// The run never waits for the pool to get round to a piece: a piece no worker
// has started is claimed and traced by the generating thread itself, so a run
// makes progress however busy the pool is (several generation jobs on the same
// four workers included). It waits only for a piece a worker is tracing now.
// A piece traced under settings that have changed since is not used.
#pragma once

#include <memory>

#include "engine/base.h"
#include "generation/ground.h"

struct Node;
struct Nav;

class GenerationLookahead {
public:
    /// `pool` may be null (then every step is traced on the calling thread).
    GenerationLookahead(ThreadPool* pool, int helpers);
    ~GenerationLookahead();
    GenerationLookahead(const GenerationLookahead&) = delete;
    GenerationLookahead& operator=(const GenerationLookahead&) = delete;

    /// The outcome of stepping from `node` in `direction` with the current
    /// settings of `nav`; hands the node's other untried directions to the pool.
    StepOutcome Evaluate(const Nav* nav, Node* node, int direction);
    /// `direction` of `node` will not be tried (its scanned bit was set by a
    /// link): a piece for it that has not started is dropped.
    void Forget(Node* node, int direction);
    /// `node` has no untried direction left: its remaining pieces are dropped.
    void Done(Node* node);

    /// What the look-ahead did, for tests and tuning.
    struct Stats {
        long queued = 0;        ///< pieces handed to the pool
        long used = 0;          ///< steps answered by a piece a worker traced
        long inlined = 0;       ///< steps traced by the generating thread
        long waited = 0;        ///< steps that waited for a worker to finish
        long workerTraced = 0;  ///< pieces workers traced (used or not)
    };
    Stats GetStats() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    long used_ = 0, inlined_ = 0, waited_ = 0;
};
