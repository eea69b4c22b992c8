// Regenerating a box of a generated grid after the world changed there.
//
// The nodes inside the box leave the grid in one pass, then generation goes
// on from the nodes just outside it whose steps land in the box, and from
// the walkable seeds inside it, by the step rules of a full run (drops and
// jumps included). New nodes are made only inside the box; links are made
// from them to nodes anywhere, and from outside nodes to them. Outside nodes
// keep their records, positions, order and the links among themselves; ids
// close up as RemoveNode closes them, new nodes are appended.
//
// While a regeneration is under way the Nav is marked as generating, so the
// refusals and waits of a generation run apply to it (another Generate or
// Regenerate does nothing, Save and Load refuse). A full run started in the
// meantime (FullGeneration) takes over: the regeneration stops at once and
// leaves the Nav to that run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/vector.h"

class GenerationLookahead;
struct Nav;
struct Node;

/// A box, corners in any order (each axis taken from the lower value to
/// the higher), bounds included. A box with NaN holds nothing.
struct RegionBox {
    Vector mins;
    Vector maxs;
    RegionBox(const Vector& a, const Vector& b);
    bool Contains(const Vector& p) const {
        return p.x >= mins.x && p.x <= maxs.x && p.y >= mins.y && p.y <= maxs.y && p.z >= mins.z && p.z <= maxs.z;
    }
};

/// What RemoveNodesInBox leaves for the regeneration.
struct BoxRemoval {
    std::size_t removed = 0;
    /// Kept nodes, in id order, that have directions to try again: steps of
    /// theirs that may land in the box, their marks as tried cleared.
    std::vector<Node*> frontier;
};

/// Takes every current node inside `box` out of the grid in one pass: their
/// neighbours' slots to them are cleared, and so are the slots of nodes next
/// to the box that link into it one way; links beside the slots to or from
/// them go. The node list closes up in order (ids renumbered once), the
/// position index and the k-d tree are rebuilt once. Removed records keep
/// their own last id and slots, as after RemoveNode. Marks the steps of the
/// nodes around the box that may land in it as untried (see BoxRemoval).
/// Call with the Nav locked.
BoxRemoval RemoveNodesInBox(Nav* nav, const RegionBox& box);

/// One regeneration of one box, from its start to its end.
class Regeneration {
public:
    Regeneration(Nav* nav, const RegionBox& box) : nav_(nav), box_(box) {}

    /// Marks the Nav as generating. False (nothing done) when a generation
    /// or regeneration of it is under way already. Call with the Nav locked.
    bool Claim();
    /// Claim, then the whole regeneration on this thread: takes the Nav's
    /// lock itself, step by step, handing it over between steps to whoever
    /// waits, as a generation run does. Stops early when `abort` (may be
    /// null) is raised. Call without holding the lock. False when refused.
    /// A step that throws (out of memory) ends the regeneration: the Nav is
    /// no longer generating and the exception passes on.
    bool Run(const std::atomic<bool>* abort);
    /// Run, claimed already (Claim returned true).
    void RunClaimed(const std::atomic<bool>* abort);

    /// The parts of Run, for tests: the removal, then steps until one returns
    /// true, then Finish. Each with the Nav locked, after Claim.
    void Begin();
    /// With `lookahead`, traces come from work done ahead (as in a full run).
    bool Step(GenerationLookahead* lookahead = nullptr);
    void Finish();
    /// Gives up a claim before Begin (the job could not be queued): the Nav
    /// is no longer generating and nothing else changes.
    void Abandon();

    std::size_t Removed() const { return removed_; }
    std::size_t Added() const { return added_; }

private:
    bool TakenOver() const;
    Node* NextStart();

    Nav* nav_;
    RegionBox box_;
    uint32_t run_ = 0;
    std::vector<Node*> starts_;
    std::size_t nextStart_ = 0;
    std::size_t nextSeed_ = 0;
    std::vector<Node*> stack_;
    std::size_t removed_ = 0;
    std::size_t added_ = 0;
    bool claimed_ = false;
};
