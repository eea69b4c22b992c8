// Keeping the script thread and the pool's workers apart on one Nav.
//
// Every field of a Nav and of its nodes is guarded by the Nav's lock, a
// reader-writer lock: a node by the lock of its `home`, the Nav that first
// took it in (it keeps that home once dropped, so a script that still holds a
// removed node and a worker never touch it at once either).
//
// Readers share it. The graph itself (nodes, positions, connections, links,
// settings, the spatial indexes) only changes under the exclusive hold, so a
// reader sees it standing still. A path search or a route keeps everything it
// writes in state of its own (pathfinding/search_state.h) and holds the lock
// shared for its whole run, so any number of them run on one grid at once,
// and the script thread's reads (positions, connections, counts, spatial
// queries, scores) run beside them without waiting. What a search leaves for
// scripts to see (its scores) is handed to the Nav at its end under the small
// `scoresMutex` (graph/scores.h), not under this lock.
//
// Who holds it, and how:
// - script methods that only read: shared, for that method only
//   (NavReadLock). They are let in while a writer waits, so a read never
//   waits behind a worker's search through a waiting writer.
// - path searches and routes on workers: shared, for the whole run
//   (NavSearchLock). A worker's read waits while a writer waits, so a
//   stream of searches cannot keep an edit out for ever: the edit waits for
//   the searches under way, never for ones queued after it.
// - script methods that change nodes or settings (RemoveNode, ConnectTo,
//   SetPos, Load, ...) and a generation run: exclusive (NavLock). A
//   generation run holds it step by step: while anyone waits for the lock the
//   run hands it over after its current step (HandOverNavLock), so a waiter
//   waits for one step, never for the whole run.
// Every script method gathers what it needs under the lock and calls the
// script host only after releasing it: the host may run script code (the
// "Vector" constructor, a finaliser) that calls back into the module. Save
// takes it once for each piece of the file it encodes and calls the file
// system after releasing it (persistence/grid_file.cpp, SaveGrid).
//
// Nobody holds two Nav locks except the script thread, and it takes them in
// address order, exclusively (NavPairLock, NavSetLock), so no two threads can
// wait for each other. An edit that writes nodes of other Navs (links across
// grids) holds their locks too: removing a node clears the links back to it
// held by its neighbours, and a search of the neighbours' Nav reads those
// (RemoveNodeLocked).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

struct Nav;
struct Node;

/// The reader-writer lock of one Nav (see above). Waiters of either kind are
/// counted in `waiters`, which a long exclusive holder reads between steps.
class NavRwLock {
public:
    NavRwLock() = default;
    NavRwLock(const NavRwLock&) = delete;
    NavRwLock& operator=(const NavRwLock&) = delete;

    void Lock();
    void Unlock();
    /// `yieldToWriters`: wait while a writer waits too (workers), or only
    /// while one holds the lock (the script thread's reads).
    void LockShared(bool yieldToWriters);
    void UnlockShared();

    /// Threads waiting for the lock now, of either kind.
    int Waiters() const { return waiters_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readers_ = 0;
    int writersWaiting_ = 0;
    bool writer_ = false;
    std::atomic<int> waiters_{0};
};

/// Holds one Nav's lock exclusively for the scope; a null Nav locks nothing.
class NavLock {
public:
    explicit NavLock(Nav* nav);
    ~NavLock();
    NavLock(const NavLock&) = delete;
    NavLock& operator=(const NavLock&) = delete;

private:
    Nav* nav_;
};

/// Holds one Nav's lock shared for the scope; a null Nav locks nothing.
/// `kYieldToWriters`: wait while an edit waits, as a worker's search does
/// (NavSearchLock), or only while one holds the lock, as the script thread's
/// reads do (NavReadLock).
template <bool kYieldToWriters>
class NavSharedLock {
public:
    explicit NavSharedLock(const Nav* nav);
    ~NavSharedLock();
    NavSharedLock(const NavSharedLock&) = delete;
    NavSharedLock& operator=(const NavSharedLock&) = delete;

private:
    Nav* nav_;
};
using NavReadLock = NavSharedLock<false>;
using NavSearchLock = NavSharedLock<true>;

/// Holds the locks of two Navs exclusively (once when they are the same),
/// taken in address order. Either may be null.
class NavPairLock {
public:
    NavPairLock(Nav* a, Nav* b);
    ~NavPairLock();
    NavPairLock(const NavPairLock&) = delete;
    NavPairLock& operator=(const NavPairLock&) = delete;

private:
    Nav* first_;
    Nav* second_;
};

/// Holds the locks of any number of Navs (each once) exclusively, taken in
/// address order as NavPairLock takes two. Nulls are skipped.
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

/// Called by a long exclusive holder of `nav`'s lock between two pieces of
/// work: when someone waits for the lock, lets them have it and takes it
/// back after.
void HandOverNavLock(Nav* nav);
