// Tracing a generation run's steps ahead of time, and sharing out the step
// the run waits for.
//
// The traces of a step depend only on the position stepped from, the
// direction and the Nav's trace settings, never on which nodes exist. So the
// pool traces steps before the run asks for them, and a step takes its
// outcome from that work instead of tracing; outcomes are applied one by one
// in the order a plain run applies them, so the grid is the same node for node.
//
// What is traced ahead: every untried direction of each node the run reaches,
// and, as soon as the step the run waits for has found its ground, the first
// step of the node it would make there (the run goes on from that node next
// whenever the step is accepted and makes a new node). Work is keyed by exact
// position, so work for a node that is not made is never used.
//
// A step's slope samples (most of its traces) are taken in shares by whoever
// comes by: the step the run waits for is shared out to every worker, which
// puts it ahead of their own work, so the chain of steps a depth-first run
// must take one after another is traced by several threads at once.
//
// The run never waits for the pool to get round to a piece: a piece no worker
// has started is claimed and traced by the generating thread itself, so a run
// makes progress however busy the pool is (several generation jobs on the same
// four workers included). It waits only for work a worker is tracing now.
// A piece traced under settings that have changed since is not used.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/base.h"
#include "generation/ground.h"

struct Node;
struct Nav;

class GenerationLookahead {
public:
    /// `pool` may be null (then every step is traced on the calling thread).
    /// `maxPositions` bounds the nodes with work ahead (0: the default, 65536).
    GenerationLookahead(ThreadPool* pool, int helpers, std::size_t maxPositions = 0);
    ~GenerationLookahead();
    GenerationLookahead(const GenerationLookahead&) = delete;
    GenerationLookahead& operator=(const GenerationLookahead&) = delete;

    /// The outcome of stepping from `node` in `direction` with the current
    /// settings of `nav`; hands the node's other untried directions to the
    /// pool. Reads the Nav's nodes (never changes them).
    StepOutcome Evaluate(Nav* nav, Node* node, int direction);
    /// `direction` of `node` will not be tried (its scanned bit was set by a
    /// link): a piece for it that has not started is dropped.
    void Forget(Node* node, int direction);
    /// `node` has no untried direction left: its remaining pieces are dropped.
    void Done(Node* node);

    /// What the look-ahead did, for tests and tuning.
    struct Stats {
        long queued = 0;        ///< pieces handed to the pool
        long used = 0;          ///< steps answered by a piece a worker started
        long inlined = 0;       ///< steps the generating thread started itself
        long waited = 0;        ///< steps a worker was tracing when the run came to them
        long workerTraced = 0;  ///< pieces workers traced (used or not)
    };
    Stats GetStats() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    long used_ = 0, inlined_ = 0, waited_ = 0;
};
