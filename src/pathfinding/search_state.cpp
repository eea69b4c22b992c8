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
        // Fresh hot parts carry stamp 0, which no search uses; cold parts
        // are written before they are read.
        hot_.reset(new Hot[count]());
        cold_.reset(new Cold[count]);
        capacity_ = count;
    }
    count_ = count;
    if (++stamp_ > kLastStamp) {
        // The stamp wrapped round: a node stamped long ago could look
        // current, so this once every node is cleared.
        std::fill(hot_.get(), hot_.get() + capacity_, Hot{});
        stamp_ = 1;
    }
    openEntries.clear();
    openHeapKeys.clear();
    openHeap.clear();
    lastEntry.clear();
    openHead = 0;
    openEntryCount = 0;
}

bool SearchState::Read(std::size_t id, float* scoreF, float* scoreG) const {
    if (id >= count_) return false;
    const Hot* hot = Peek(id);
    if (!hot) return false;
    *scoreF = (hot->tag & kOpen) ? cold_[id].scoreF : 0.0f;
    *scoreG = hot->scoreG;
    return true;
}

void SearchState::Erase(std::size_t id) {
    if (id >= count_) return;
    // Ids the state keeps (parents, heap places) are not read once it is
    // published; only the scores are.
    std::move(hot_.get() + id + 1, hot_.get() + count_, hot_.get() + id);
    std::move(cold_.get() + id + 1, cold_.get() + count_, cold_.get() + id);
    --count_;
}

void SearchState::Compact(const std::vector<bool>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_ && i < keep.size(); ++i) {
        if (!keep[i]) continue;
        hot_[kept] = hot_[i];
        cold_[kept] = cold_[i];
        ++kept;
    }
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
