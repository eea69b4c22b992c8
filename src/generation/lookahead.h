// Tracing a generation run's directions ahead of time.
//
// The traces of a step depend only on the current node's position, the
// direction and the Nav's trace settings. So when the run reaches a node, the
// node's untried directions are handed to the thread pool as pieces while the
// run itself goes on; a step then takes its outcome from the piece instead of
// tracing. Outcomes are applied one by one in the order a plain run would
// apply them, so the grid is the same node for node.
//
// The run never waits for the pool to get round to a piece: a piece no worker
// has started is claimed and traced by the generating thread itself, so a run
// makes progress however busy the pool is (several generation jobs on the same
// four workers included). It waits only for a piece a worker is tracing now.
//
// Pieces are taken newest first, which is the order a depth-first run comes
// back to them. A piece traced under settings or from a position that have
// changed since is thrown away and the step is traced afresh.
#pragma once

#include <memory>
#include <unordered_map>

#include "engine/base.h"
#include "generation/ground.h"

struct Node;

class GenerationLookahead {
public:
    /// `pool` may be null (then every step is traced on the calling thread).
    GenerationLookahead(ThreadPool* pool, int helpers);
    ~GenerationLookahead();
    GenerationLookahead(const GenerationLookahead&) = delete;
    GenerationLookahead& operator=(const GenerationLookahead&) = delete;

    /// The outcome of stepping from `node` in `direction` under `settings`.
    /// The first call for a node hands the node's other untried directions
    /// (those below `numDirections` whose scanned bit is clear) to the pool.
    StepOutcome Evaluate(Node* node, int direction, int numDirections, const TraceSettings& settings);
    /// `direction` of `node` will not be tried (its scanned bit was set by a
    /// link): a piece for it that has not started is dropped.
    void Forget(Node* node, int direction);
    /// `node` has no untried direction left: its remaining pieces are dropped.
    void Done(Node* node);

    /// What the look-ahead did, for tests and tuning.
    struct Stats {
        long queued = 0;     ///< pieces handed to the pool
        long used = 0;       ///< steps answered by a piece a worker traced
        long inlined = 0;    ///< steps traced by the generating thread
        long waited = 0;     ///< steps that waited for a worker to finish
        long workerTraced = 0;  ///< pieces workers traced (used or not)
    };
    Stats GetStats() const;

    struct Piece;
    struct Shared;

private:
    struct Entry {
        std::shared_ptr<Piece> pieces[8];
    };
    void Queue(Node* node, Entry* entry, int firstDirection, int numDirections, const TraceSettings& settings);

    std::shared_ptr<Shared> shared_;
    std::unordered_map<Node*, Entry> entries_;
    Stats stats_;
};
