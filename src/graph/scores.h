// The scores scripts read off nodes (GetScoreF, GetScoreG, and the claims
// GetTerritory reads): what the last path search or territory flood of the
// Nav left.
//
// A search or a flood works in state of its own and, when it ends, hands
// that state to the Nav as a whole (PublishScores): a pointer swap under the
// Nav's `scoresMutex`, so nothing waits for a copy, and several searches of
// one grid may run at once, each with its own state. Of those handed in, the
// one asked for last wins: each run carries the order number it drew when it
// was asked for (NextScoreOrder), and a run that ends after a later-asked one
// has been handed in is set aside. The published state is read by node id;
// edits that renumber nodes keep it in step (DropPublishedScores,
// ErasePublishedScore).
//
// A node dropped from its Nav (removed, or left behind by a regeneration or
// a load) keeps the scores it showed at that moment: they move to its home's
// `droppedScores`, so a script holding it reads them on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Nav;
struct Node;

/// The scores of one run, by node id (what the node was numbered when the
/// run began; kept in step with removals since).
class RunScores {
public:
    virtual ~RunScores() = default;
    /// The scores of node `id`; false (and nothing written) for a node the run
    /// did not reach, which reads as 0 and 0.
    virtual bool Read(std::size_t id, float* scoreF, float* scoreG) const = 0;
    /// Node `id` leaves the array: later ids move down by one.
    virtual void Erase(std::size_t id) = 0;
    /// Keeps the nodes whose `keep` entry is set, in order, renumbered from 0
    /// (a bulk removal); ids past the end of `keep` go.
    virtual void Compact(const std::vector<bool>& keep) = 0;
};

/// Scores by node id in a plain table: what a flood hands in.
class ScoreTable final : public RunScores {
public:
    void Assign(std::size_t count);  ///< `count` nodes, none reached
    void Set(std::size_t id, float scoreF, float scoreG);
    bool Read(std::size_t id, float* scoreF, float* scoreG) const override;
    void Erase(std::size_t id) override;
    void Compact(const std::vector<bool>& keep) override;

private:
    struct Cell {
        float scoreF = 0.0f;
        float scoreG = 0.0f;
        bool reached = false;
    };
    std::unique_ptr<Cell[]> cells_;
    std::size_t count_ = 0;
};

/// The order number of a run asked for now: later runs draw higher numbers.
uint64_t NextScoreOrder(Nav* nav);
/// Hands `scores` (drawn with `order`) to the Nav if no run asked for later
/// has been handed in, and gives back what the caller may reuse: the state it
/// replaced, or `scores` itself when set aside. Call with the Nav's lock held
/// (shared or exclusive), so that ids do not change meanwhile.
std::unique_ptr<RunScores> PublishScores(Nav* nav, uint64_t order, std::unique_ptr<RunScores> scores);

/// What a script reads as the node's scoreF / scoreG. Call with the node's
/// home locked (shared will do).
float VisibleScoreF(const Node* node);
float VisibleScoreG(const Node* node);
/// Both at once; false when both are 0 because no run reached the node.
bool VisibleScores(const Node* node, float* scoreF, float* scoreG);

/// `node` is about to leave its Nav's array: it keeps the scores it shows.
/// Call with its home locked exclusively.
void KeepDroppedScores(Node* node);
/// Node `id` of `nav` leaves its array (RemoveNode): the published scores of
/// later nodes move down with them.
void ErasePublishedScore(Nav* nav, std::size_t id);
/// The nodes of `nav` whose `keep` entry is not set have left its array
/// (a bulk removal renumbering the rest in order).
void CompactPublishedScores(Nav* nav, const std::vector<bool>& keep);
/// Every node of `nav`'s array has been dropped (ClearNodes).
void DropPublishedScores(Nav* nav);
