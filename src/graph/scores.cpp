/*
 * Answers reads of a node's scores from one of two places. While a node has an owner, its id
 * indexes the run state in `nav->scores`, under `scoresMutex`; without one, its pointer is the key
 * into its home's `droppedScores`, which that mutex does not guard. KeepDroppedScores copies from
 * the first to the second, so it must run before the node loses its owner or the published state
 * is erased, compacted or dropped.
 */
#include "graph/scores.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "graph/nav.h"

void ScoreTable::Assign(std::size_t count) {
    cells_.reset(new Cell[count]);
    count_ = count;
}

void ScoreTable::Set(std::size_t id, float scoreF, float scoreG) {
    if (id >= count_) return;
    cells_[id] = Cell{scoreF, scoreG, true};
}

bool ScoreTable::Read(std::size_t id, float* scoreF, float* scoreG) const {
    if (id >= count_ || !cells_[id].reached) return false;
    *scoreF = cells_[id].scoreF;
    *scoreG = cells_[id].scoreG;
    return true;
}

void ScoreTable::Erase(std::size_t id) {
    if (id >= count_) return;
    // Erasing id 1 of 4 moves cells 2 and 3 to 1 and 2; the allocation keeps its size.
    std::move(cells_.get() + id + 1, cells_.get() + count_, cells_.get() + id);
    --count_;
}

void ScoreTable::Compact(const std::vector<bool>& keep) {
    std::size_t kept = 0;
    // In place, since `kept` never passes `i`: four cells with keep {1, 0, 1} leave old 0 and 2 as
    // 0 and 1.
    for (std::size_t i = 0; i < count_ && i < keep.size(); ++i)
        if (keep[i]) cells_[kept++] = cells_[i];
    count_ = kept;
}

uint64_t NextScoreOrder(Nav* nav) { return nav->nextScoreOrder.fetch_add(1, std::memory_order_relaxed) + 1; }

std::unique_ptr<RunScores> PublishScores(Nav* nav, uint64_t order, std::unique_ptr<RunScores> scores) {
    std::lock_guard<std::mutex> hold(nav->scoresMutex);
    // After order 5 is in, order 4 comes straight back to its caller.
    if (order < nav->scoresOrder) return scores;
    nav->scoresOrder = order;
    std::swap(nav->scores, scores);
    return scores;
}

bool VisibleScores(const Node* node, float* scoreF, float* scoreG) {
    *scoreF = 0.0f;
    *scoreG = 0.0f;
    const Nav* nav = node->Owner();
    if (!nav) {
        const Nav* home = node->home;
        if (!home) return false;
        const auto it = home->droppedScores.find(node);
        if (it == home->droppedScores.end()) return false;
        *scoreF = it->second.first;
        *scoreG = it->second.second;
        return true;
    }
    std::lock_guard<std::mutex> hold(const_cast<Nav*>(nav)->scoresMutex);
    if (!nav->scores || node->id < 0) return false;
    float f = 0.0f;
    float g = 0.0f;
    if (!nav->scores->Read(static_cast<std::size_t>(node->id), &f, &g)) return false;
    *scoreF = f;
    *scoreG = g;
    return true;
}

float VisibleScoreF(const Node* node) {
    float f = 0.0f;
    float g = 0.0f;
    VisibleScores(node, &f, &g);
    return f;
}

float VisibleScoreG(const Node* node) {
    float f = 0.0f;
    float g = 0.0f;
    VisibleScores(node, &f, &g);
    return g;
}

void KeepDroppedScores(Node* node) {
    Nav* home = node->home;
    if (!home) return;
    float f = 0.0f;
    float g = 0.0f;
    if (node->Owner() && VisibleScores(node, &f, &g))
        home->droppedScores[node] = {f, g};
    else if (node->Owner())
        home->droppedScores.erase(node);
}

void ErasePublishedScore(Nav* nav, std::size_t id) {
    std::lock_guard<std::mutex> hold(nav->scoresMutex);
    if (nav->scores) nav->scores->Erase(id);
}

void DropPublishedScores(Nav* nav) {
    // Declared before the lock, so the old state is freed after the mutex is released.
    std::unique_ptr<RunScores> old;
    std::lock_guard<std::mutex> hold(nav->scoresMutex);
    old = std::move(nav->scores);
}

void CompactPublishedScores(Nav* nav, const std::vector<bool>& keep) {
    std::lock_guard<std::mutex> hold(nav->scoresMutex);
    if (nav->scores) nav->scores->Compact(keep);
}
