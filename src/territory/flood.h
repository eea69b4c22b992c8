// Territory flood: dividing a Nav's nodes among empires and tracing the
// borders of what each holds.
//
// From all seeds at once the flood claims nodes along the connections for
// the empire of the seed that reaches them, while the cost of the way (the
// seed's starting cost plus the straight-line lengths walked) stays within
// kFloodCostLimit. The frontier is worked first in, first out, with repeats
// kept: a node goes to the empire that takes it off the frontier first, and
// while it waits a strictly lower cost from another empire moves it over.
// Every node is expanded once; a repeat entry taken off later only goes to
// the closed list (a closed node's cost no longer changes, so expanding it
// again would change nothing).
//
// The claims live in the nodes' search fields: `scoreF` holds the empire id,
// `scoreG` the cost, `cameFrom` where the claim came from, and `border`,
// `borderPrev`, `borderNext` the border chains. A path search on the Nav
// resets them, and a flood resets the scores of the last search.
//
// Border tracing looks at every claimed node with a straight neighbour of
// another empire or of none, forms its outside byte (border_rules.h) and follows the
// first matching rule: link the node into a chain, or unclaim it and link or
// queue a neighbour. A connection that does not exist counts as inside, so
// the grid's edge and walls never make a border.
//
// Where the rules come to link a node that already ends a chain (where
// several empires meet in narrow places, an unclaimed neighbour can queue a
// node linked before, and its new outside byte links it again), that link is
// left out: the node keeps the chain it holds, the chain being traced ends
// where it stands, and the tracing goes on; the nodes linked next extend a
// chain or start a new one as the rules say. Linking such a node would break
// the chain records (an end holding two), so there is nothing better to do
// with it, and every other step stays as the rules give it.
//
// The flood walks only current nodes of its own Nav (home and owner both the
// Nav): a seed that is not one is not taken, and a connection to one is not
// followed. For tracing such a neighbour looks like a node no seed reached
// (outside every territory, never queued or linked), because the flood did
// not claim it and may not touch its fields: another Nav's nodes are guarded
// by that Nav's lock, and a removed node is no part of the grid.
//
// Every function here is called with the Nav locked (graph/nav_lock.h) and
// never calls the script host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/vector.h"

struct Nav;
struct Node;

/// Highest cost of a claim [wu], compared in single precision.
constexpr float kFloodCostLimit = 135.0f;
/// How often the tracing pass handles one node at most: once as a border
/// candidate and once for each of its four straight neighbours, which are the
/// only ones that queue it. The rules let two unclaimed nodes queue each
/// other for ever; later entries of a node handled this often are skipped.
constexpr int kMaxBorderVisits = 5;

/// One chain of border nodes, linked first -> borderNext -> ... -> last. Its
/// end nodes hold it in `border` (a one-node chain's node once); a chain
/// closed into a ring has first == last, the node that closed it. Records go
/// when the flood returns; the nodes' `border` fields then point at freed
/// records, which nothing reads: every reader touches the node first
/// (TouchSearchFields), and the next flood or search clears them that way.
struct BorderChain {
    Node* first = nullptr;
    Node* last = nullptr;
    /// Set once the chain has been joined into another one; it then counts as
    /// removed from the chain list and no node holds it.
    bool merged = false;
};

/// The chains of one flood in the order they were made. Records live until
/// the list is destroyed (all at once, when the flood returns).
class BorderChainList {
public:
    BorderChainList() = default;
    BorderChainList(const BorderChainList&) = delete;
    BorderChainList& operator=(const BorderChainList&) = delete;

    /// A new chain of the one node, appended to the list.
    BorderChain* Create(Node* node);
    /// Takes `chain` out of the list (order of the others kept).
    void Remove(BorderChain* chain) { chain->merged = true; }
    /// Every record ever created, merged ones included, in creation order;
    /// addresses stay valid until the list goes.
    const std::deque<BorderChain>& Records() const { return records_; }

private:
    std::deque<BorderChain> records_;
};

/// One seed: the node, its empire id (already truncated toward zero) and the
/// starting cost of its claim.
struct FloodSeed {
    Node* node = nullptr;
    float empireID = 0.0f;
    float startCost = 0.0f;
};

/// One border as scripts get it: positions from the chain's last node back
/// along borderPrev (a ring's starting position repeated at the end), and the
/// empire id of the last node walked.
struct BorderLine {
    std::vector<Vector> positions;
    int32_t empireID = 0;
};

enum FloodStatus {
    FLOOD_OK = 0,
    /// The node to be linked already held a chain: nothing was changed.
    FLOOD_BORDER_NOT_NULL = 1,
};

/// A neighbour in `direction` (0..7, whatever the Nav's numDirections) that
/// the flood may claim, queue or link: a current node of `nav`. Null when
/// there is no connection or it leads elsewhere.
Node* FloodNeighbour(const Nav* nav, const Node* node, int direction);

/// True when `node` has no connection in `direction`, or the neighbour there
/// has scoreG > 0 and scoreF == `empireID`. A connection to a node that is not
/// a current node of `nav` counts as outside.
bool InTerritory(const Nav* nav, const Node* node, int direction, float empireID);

/// Links `node` into the border chains between its neighbours in `previous`
/// and `next` (directions 0..7): starts a chain, extends one at either end,
/// closes a ring or joins two chains. FLOOD_BORDER_NOT_NULL, changing nothing,
/// when the node already holds a chain.
FloodStatus LinkBorderNode(const Nav* nav, Node* node, int previous, int next, BorderChainList* chains);

/// Resets the search and territory fields (ResetSearch) for a new flood.
void BeginFlood(Nav* nav);
/// Puts one seed on the frontier with its empire id and starting cost; a
/// seed that is not a current node of `nav` is not taken. True when taken.
bool AddFloodSeed(Nav* nav, const FloodSeed& seed);

/// Floods from the seeds on the frontier, traces the borders and writes them
/// to `borders` (cleared first). Leaves the frontier empty and the closed
/// list holding every node in the order it was taken off (repeats included).
/// Returns how many links were left out because the node already held a
/// chain.
std::size_t FloodTerritory(Nav* nav, std::vector<BorderLine>* borders);

/// The output walk of one chain: from its last node back along borderPrev,
/// ending when there is none, with the starting position repeated when the
/// walk comes back to it, and after at most `maxPositions` positions
/// otherwise (a node linked twice can send the walk round a loop that misses
/// the start). FloodTerritory passes the Nav's node count.
BorderLine WalkBorderChain(const BorderChain& chain, std::size_t maxPositions);
/// The output walks of `chains`, line i from chain i, each as WalkBorderChain
/// gives it (the walks take turns so that their node fetches overlap).
void WalkBorderChains(const std::vector<const BorderChain*>& chains, std::size_t maxPositions,
                      std::vector<BorderLine>* lines);

/// The parts of FloodTerritory: the expansion (the claimed nodes in the
/// order they were first taken off the frontier), the border candidates
/// among them, and the tracing pass over a candidate list (which it extends).
std::vector<Node*> ExpandFlood(Nav* nav);
std::vector<Node*> BorderCandidates(const Nav* nav, const std::vector<Node*>& claimed);
/// Returns how many links it left out (the node already held a chain).
std::size_t TraceBorders(Nav* nav, std::vector<Node*>* candidates, BorderChainList* chains);
