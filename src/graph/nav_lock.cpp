#include "graph/nav_lock.h"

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
