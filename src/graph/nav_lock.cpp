#include "graph/nav_lock.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "graph/nav.h"

namespace {

/// How many times a holder that hands the lock over lets the waiters run
/// before it takes the lock back anyway: a waiter woken by the unlock needs a
/// moment to be scheduled, and without this the holder, which is already
/// running, would take the lock straight back and keep it step after step.
constexpr int kHandOverYields = 1000;

// Scripts hold Navs as const or not alike; the lock is the Nav's own state.
Nav* Mutable(const Nav* nav) { return const_cast<Nav*>(nav); }

}  // namespace

void NavRwLock::Lock() {
    waiters_.fetch_add(1, std::memory_order_relaxed);
    {
        std::unique_lock<std::mutex> hold(mutex_);
        ++writersWaiting_;
        changed_.wait(hold, [this] { return !writer_ && readers_ == 0; });
        --writersWaiting_;
        writer_ = true;
    }
    waiters_.fetch_sub(1, std::memory_order_relaxed);
}

void NavRwLock::Unlock() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        writer_ = false;
    }
    changed_.notify_all();
}

void NavRwLock::LockShared(bool yieldToWriters) {
    std::unique_lock<std::mutex> hold(mutex_);
    const auto free = [&] { return !writer_ && !(yieldToWriters && writersWaiting_ > 0); };
    if (!free()) {
        waiters_.fetch_add(1, std::memory_order_relaxed);
        changed_.wait(hold, free);
        waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    ++readers_;
}

void NavRwLock::UnlockShared() {
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        last = --readers_ == 0 && writersWaiting_ > 0;
    }
    if (last) changed_.notify_all();
}

NavLock::NavLock(Nav* nav) : nav_(nav) {
    if (nav_) nav_->lock.Lock();
}
NavLock::~NavLock() {
    if (nav_) nav_->lock.Unlock();
}

template <bool kYieldToWriters>
NavSharedLock<kYieldToWriters>::NavSharedLock(const Nav* nav) : nav_(Mutable(nav)) {
    if (nav_) nav_->lock.LockShared(kYieldToWriters);
}
template <bool kYieldToWriters>
NavSharedLock<kYieldToWriters>::~NavSharedLock() {
    if (nav_) nav_->lock.UnlockShared();
}
template class NavSharedLock<false>;
template class NavSharedLock<true>;

NavPairLock::NavPairLock(Nav* a, Nav* b) {
    if (a == b) b = nullptr;
    if (a && b && b < a) std::swap(a, b);
    first_ = a ? a : b;
    second_ = a ? b : nullptr;
    if (first_) first_->lock.Lock();
    if (second_) second_->lock.Lock();
}

NavPairLock::~NavPairLock() {
    if (second_) second_->lock.Unlock();
    if (first_) first_->lock.Unlock();
}

void HandOverNavLock(Nav* nav) {
    if (nav->lock.Waiters() == 0) return;
    nav->lock.Unlock();
    for (int i = 0; i < kHandOverYields && nav->lock.Waiters() > 0; ++i) std::this_thread::yield();
    nav->lock.Lock();
}

NavSetLock::NavSetLock(std::vector<Nav*> navs) : navs_(std::move(navs)) {
    navs_.erase(std::remove(navs_.begin(), navs_.end(), nullptr), navs_.end());
    std::sort(navs_.begin(), navs_.end(), std::less<Nav*>());
    navs_.erase(std::unique(navs_.begin(), navs_.end()), navs_.end());
    for (Nav* nav : navs_) nav->lock.Lock();
}

NavSetLock::~NavSetLock() {
    for (auto it = navs_.rbegin(); it != navs_.rend(); ++it) (*it)->lock.Unlock();
}

bool NavSetLock::Holds(const Nav* nav) const {
    return !nav || std::binary_search(navs_.begin(), navs_.end(), const_cast<Nav*>(nav), std::less<Nav*>());
}

void RemoveNodeLocked(Nav* nav, Node* node) {
    if (!nav || !node) return;
    // The Navs the removal writes into are read from the node's links, which
    // only the script thread (here) changes across grids; a generation run
    // of `nav` may change them between the look and the locking, but only to
    // nodes of `nav` itself. So the set is taken under the node's locks,
    // then checked again with every lock held, and taken anew if it grew.
    std::vector<Nav*> navs;
    {
        NavPairLock lock(nav, node->home);
        RemovalLocks(nav, node, &navs);
    }
    for (;;) {
        NavSetLock lock(navs);
        std::vector<Nav*> now;
        RemovalLocks(nav, node, &now);
        if (std::all_of(now.begin(), now.end(), [&](const Nav* n) { return lock.Holds(n); })) {
            RemoveNode(nav, node);
            return;
        }
        navs.insert(navs.end(), now.begin(), now.end());
    }
}
