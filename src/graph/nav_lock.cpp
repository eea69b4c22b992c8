#include "graph/nav_lock.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace {

/// How many times a holder that hands the lock over lets the waiters run
/// before it takes the lock back anyway: a waiter woken by the unlock needs a
/// moment to be scheduled, and without this the holder, which is already
/// running, would take the lock straight back and keep it step after step.
constexpr int kHandOverYields = 1000;

}  // namespace

void HandOverNavLock(Nav* nav) {
    if (nav->lockWaiters.load(std::memory_order_relaxed) == 0) return;
    nav->mutex.Unlock();
    for (int i = 0; i < kHandOverYields && nav->lockWaiters.load(std::memory_order_relaxed) > 0; ++i)
        std::this_thread::yield();
    NavLock::Acquire(nav);
}

NavSetLock::NavSetLock(std::vector<Nav*> navs) : navs_(std::move(navs)) {
    navs_.erase(std::remove(navs_.begin(), navs_.end(), nullptr), navs_.end());
    std::sort(navs_.begin(), navs_.end(), std::less<Nav*>());
    navs_.erase(std::unique(navs_.begin(), navs_.end()), navs_.end());
    for (Nav* nav : navs_) NavLock::Acquire(nav);
}

NavSetLock::~NavSetLock() {
    for (auto it = navs_.rbegin(); it != navs_.rend(); ++it) (*it)->mutex.Unlock();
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
