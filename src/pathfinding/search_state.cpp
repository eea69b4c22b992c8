#include "pathfinding/search_state.h"

#include <algorithm>
#include <utility>

#include "graph/nav.h"

namespace {

/// States a Nav keeps for reuse beyond the one its scores are read from.
constexpr std::size_t kSpareStates = 2;

}  // namespace

void SearchState::Begin(std::size_t count) {
    if (count > capacity_) {
        // Fresh cells carry stamp 0, which no search uses.
        cells_.reset(new Cell[count]());
        capacity_ = count;
    }
    count_ = count;
    if (++stamp_ == 0) {
        // The stamp wrapped round: a cell stamped long ago could look
        // current, so this once every cell is cleared.
        std::fill(cells_.get(), cells_.get() + capacity_, Cell{});
        stamp_ = 1;
    }
    openEntries.clear();
    openHeap.clear();
    lastEntry.clear();
    openHead = 0;
    openEntryCount = 0;
}

bool SearchState::Read(std::size_t id, float* scoreF, float* scoreG) const {
    if (id >= count_) return false;
    const Cell* cell = Peek(id);
    if (!cell) return false;
    *scoreF = cell->scoreF;
    *scoreG = cell->scoreG;
    return true;
}

void SearchState::Erase(std::size_t id) {
    if (id >= count_) return;
    std::move(cells_.get() + id + 1, cells_.get() + count_, cells_.get() + id);
    --count_;
    // Ids the state keeps (parents) are not read once it is published; only
    // the scores are.
}

void SearchState::Compact(const std::vector<bool>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_ && i < keep.size(); ++i)
        if (keep[i]) cells_[kept++] = cells_[i];
    count_ = kept;
}

std::unique_ptr<SearchState> TakeSearchState(Nav* nav) {
    std::unique_ptr<RunScores> spare;
    {
        std::lock_guard<std::mutex> hold(nav->scoresMutex);
        for (auto it = nav->spareRuns.begin(); it != nav->spareRuns.end(); ++it) {
            if (dynamic_cast<SearchState*>(it->get())) {
                spare = std::move(*it);
                nav->spareRuns.erase(it);
                break;
            }
        }
    }
    if (spare) return std::unique_ptr<SearchState>(static_cast<SearchState*>(spare.release()));
    return std::make_unique<SearchState>();
}

void ReturnSearchState(Nav* nav, std::unique_ptr<RunScores> state) {
    if (!state || !dynamic_cast<SearchState*>(state.get())) return;
    std::unique_ptr<RunScores> surplus;
    {
        std::lock_guard<std::mutex> hold(nav->scoresMutex);
        if (nav->spareRuns.size() < kSpareStates)
            nav->spareRuns.push_back(std::move(state));
        else
            surplus = std::move(state);
    }
    // A surplus state is freed here, outside the mutex.
}

void PublishSearchState(Nav* nav, uint64_t order, std::unique_ptr<SearchState> state) {
    ReturnSearchState(nav, PublishScores(nav, order, std::move(state)));
}
