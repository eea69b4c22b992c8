// The module's estimates as a Boost Graph A* heuristic, so that Boost's
// searches and the module's order their work alike: vertex numbers are node
// numbers, and `positions` the nodes' positions in that order.
#pragma once

#include <boost/graph/astar_search.hpp>
#include <vector>

#include "search_lattice.h"

namespace bench {

template <typename Graph>
class BoostEstimate : public boost::astar_heuristic<Graph, float> {
public:
    using Vertex = typename boost::graph_traits<Graph>::vertex_descriptor;
    BoostEstimate(const std::vector<Vector>* positions, Vertex goal, int heuristic)
        : positions_(positions), goal_(goal), heuristic_(heuristic) {}
    float operator()(Vertex v) const { return PositionEstimate(heuristic_, (*positions_)[v], (*positions_)[goal_]); }

private:
    const std::vector<Vector>* positions_;
    Vertex goal_;
    int heuristic_;
};

}  // namespace bench
