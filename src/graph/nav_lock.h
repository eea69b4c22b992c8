// Keeping the script thread and the pool's workers apart on one Nav.
//
// Every field of a Nav and of its nodes is guarded by the Nav's mutex: a node
// by the mutex of its `home`, the Nav that first took it in (it keeps that
// home once dropped, so a script that still holds a removed node and a worker
// never touch it at once either). Who holds it, and for how long:
// - a path search, for its whole run on a worker;
// - a generation run, on a worker or the script thread, step by step: while
//   anyone waits for the lock the run hands it over after its current step,
//   so a waiter waits for one step, never for the whole run;
// - each script method that reads or changes nodes or settings, for that
//   method only. Such a method gathers what it needs under the lock and calls
//   the script host only after releasing it: the host may run script code
//   (the "Vector" constructor, a finaliser) that calls back into the module.
//   Save takes it once for each piece of the file it encodes and calls the
//   file system after releasing it (persistence/grid_file.cpp, SaveGrid).
//
// Nobody holds two Nav locks except the script thread, and it takes them in
// address order (NavPairLock, NavSetLock), so no two threads can wait for
// each other. An edit that writes nodes of other Navs (links across grids)
// holds their locks too: removing a node clears the links back to it held by
// its neighbours, and a search of the neighbours' Nav reads those
// (RemoveNodeLocked).
#pragma once

#include <utility>
#include <vector>

#include "graph/nav.h"

/// Holds one Nav's mutex for the scope; a null Nav locks nothing.
class NavLock {
public:
    explicit NavLock(Nav* nav) : nav_(nav) {
        if (nav_) Acquire(nav_);
    }
    ~NavLock() {
        if (nav_) nav_->mutex.Unlock();
    }
    NavLock(const NavLock&) = delete;
    NavLock& operator=(const NavLock&) = delete;

    /// Locks `nav`, counted as a waiter while it waits.
    static void Acquire(Nav* nav) {
        nav->lockWaiters.fetch_add(1, std::memory_order_relaxed);
        nav->mutex.Lock();
        nav->lockWaiters.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    Nav* nav_;
};

/// Holds the mutexes of two Navs (once when they are the same), taken in
/// address order. Either may be null.
class NavPairLock {
public:
    NavPairLock(Nav* a, Nav* b) {
        if (a == b) b = nullptr;
        if (a && b && b < a) std::swap(a, b);
        first_ = a ? a : b;
        second_ = a ? b : nullptr;
        if (first_) NavLock::Acquire(first_);
        if (second_) NavLock::Acquire(second_);
    }
    ~NavPairLock() {
        if (second_) second_->mutex.Unlock();
        if (first_) first_->mutex.Unlock();
    }
    NavPairLock(const NavPairLock&) = delete;
    NavPairLock& operator=(const NavPairLock&) = delete;

private:
    Nav* first_;
    Nav* second_;
};

/// Holds the mutexes of any number of Navs (each once), taken in address
/// order as NavPairLock takes two. Nulls are skipped.
class NavSetLock {
public:
    explicit NavSetLock(std::vector<Nav*> navs);
    ~NavSetLock();
    NavSetLock(const NavSetLock&) = delete;
    NavSetLock& operator=(const NavSetLock&) = delete;

    /// True when `nav` is one of the Navs held (null counts as held).
    bool Holds(const Nav* nav) const;

private:
    std::vector<Nav*> navs_;  // sorted, unique, no null
};

/// RemoveNode(nav, node) with every lock it needs: `nav`'s, the node's
/// home's and those of the homes of the nodes whose fields the removal
/// writes (RemovalLocks), all held at once in address order. For the script
/// thread, the only one that may hold several locks; call without any held.
void RemoveNodeLocked(Nav* nav, Node* node);

/// Called by a long holder of `nav`'s lock between two pieces of work: when
/// someone waits for the lock, lets them have it and takes it back after.
void HandOverNavLock(Nav* nav);
