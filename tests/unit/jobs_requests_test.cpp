// Path searches as requests on the module's queue: many queued at once, on
// one grid and on several sharing a pool, each end with the result the same
// search gives when run alone; requests still waiting when the jobs are
// aborted or the pool stops end as dropped without running, and leave
// nothing linked or allocated behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "graph/nav.h"
#include "binding/queued_jobs.h"
#include "jobs/jobs.h"
#include "pathfinding/search.h"
#include "../support/lattice.h"
#include "../support/pool_calls.h"

namespace {

using namespace std::chrono_literals;

// Walls every `wallEvery` columns, open on rows 1, 7, 13, ...
struct Walled : Lattice {
    Walled(int n, int wallEvery) : Lattice(n, wallEvery, 6, 1) { nav->heuristic = HEURISTIC_EUCLIDEAN; }
};

struct Outcome {
    bool found = false;
    std::vector<int> path;
    bool operator==(const Outcome&) const = default;
};

Outcome OutcomeOf(const PathResult& result) {
    Outcome out{result.found, {}};
    for (const Node* node : result.path) out.path.push_back(node->id);
    return out;
}

class Pool {
public:
    explicit Pool(int threads) : pool_(CreateThreadPool()) {
        PoolStartParams params{};
        params.threadCount = threads;
        started_ = StartPool(pool_, &params);
    }
    ~Pool() { DestroyThreadPool(pool_); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ThreadPool* get() const { return pool_; }
    bool started() const { return started_; }

private:
    ThreadPool* pool_;
    bool started_ = false;
};

/// Waits until every record has ended; false after 60 s (sanitizer builds
/// run many times slower than a plain one).
bool AllEnd(const std::vector<PathJob*>& infos) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (PathJob* info : infos) {
        while (!JobHasEnded(info)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }
    return true;
}

struct Ask {
    Nav* nav;
    Node* start;
    Node* end;
};

// 1500 requests over three grids of one pool, all queued before any is
// looked at, against the same searches run one at a time on this thread.
TEST(Requests, ManyAtOnceOnSeveralGridsMatchEachAlone) {
    Pool pool(4);
    ASSERT_TRUE(pool.started());
    Walled a(24, 5), b(30, 7), c(12, 4);
    std::vector<Nav*> navs{a.nav, b.nav, c.nav};
    for (Nav* nav : navs) nav->threadPool = pool.get();
    std::mt19937 random(23);
    std::vector<Ask> asks;
    for (int i = 0; i < 1500; ++i) {
        Nav* nav = navs[random() % 3];
        const auto n = static_cast<uint32_t>(nav->nodes.Count());
        Node* start = nav->nodes[random() % n];
        // Every tenth asks for a path from a node to itself.
        Node* end = i % 10 == 0 ? start : nav->nodes[random() % n];
        asks.push_back({nav, start, end});
    }
    std::vector<Outcome> alone;
    for (const Ask& ask : asks) {
        PathResult result;
        ExecuteFindPath(ask.nav, PathQuery{ask.start, ask.end}, &result);
        alone.push_back(OutcomeOf(result));
    }
    std::vector<PathJob*> infos;
    for (const Ask& ask : asks) {
        ask.nav->startNode = ask.start;
        ask.nav->endNode = ask.end;
        auto* info = new PathJob();
        ASSERT_EQ(QueuePathJob(ask.nav, info), RequestQueued::kYes);
        infos.push_back(info);
    }
    ASSERT_TRUE(AllEnd(infos));
    int found = 0;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i]->requestStatus.load(), JOB_STATUS_DONE) << "request " << i;
        EXPECT_EQ(OutcomeOf(infos[i]->result), alone[i]) << "request " << i;
        found += infos[i]->result.found ? 1 : 0;
        delete infos[i];
    }
    EXPECT_GT(found, 500) << "most pairs have a path";
    EXPECT_LT(found, 1500) << "some pairs have none";
}

// Requests queued faster than a drainer hands over, in several rounds on
// one grid and a pool of one worker: every one still runs, once.
TEST(Requests, RoundsOnOneWorkerAllRun) {
    Pool pool(1);
    ASSERT_TRUE(pool.started());
    Walled grid(16, 5);
    grid.nav->threadPool = pool.get();
    for (int round = 0; round < 20; ++round) {
        std::vector<PathJob*> infos;
        for (int i = 0; i < 200; ++i) {
            // Rows 1 and 13 are the walls' openings: every pair is linked.
            grid.nav->startNode = grid.At(i % 16, 1);
            grid.nav->endNode = grid.At(15 - i % 16, 13);
            auto* info = new PathJob();
            ASSERT_EQ(QueuePathJob(grid.nav, info), RequestQueued::kYes);
            infos.push_back(info);
        }
        ASSERT_TRUE(AllEnd(infos));
        for (PathJob* info : infos) {
            EXPECT_EQ(info->requestStatus.load(), JOB_STATUS_DONE);
            EXPECT_TRUE(info->result.found);
            delete info;
        }
    }
}

/// Queues `count` searches from one corner of `grid` to the other, filed in
/// the job list as nav.Poll would find them.
std::vector<PathJob*> QueueCornerSearches(Lattice& grid, int count) {
    std::vector<PathJob*> infos;
    grid.nav->startNode = grid.At(0, 0);
    grid.nav->endNode = grid.At(grid.side - 1, grid.side - 1);
    for (int i = 0; i < count; ++i) {
        auto* info = new PathJob();
        EXPECT_EQ(QueuePathJob(grid.nav, info), RequestQueued::kYes);
        g_jobList.AddToTail(info);
        infos.push_back(info);
    }
    return infos;
}

/// A pool of one worker held busy, and 300 searches of a grid queued
/// behind it.
struct HeldRequests {
    Pool pool{1};
    Walled grid{20, 5};
    std::atomic<bool> release{false};
    PoolJob* blocker = nullptr;
    std::vector<PathJob*> infos;
    HeldRequests() {
        grid.nav->threadPool = pool.get();
        QueueCall(pool.get(), new BlockingCall(&release), &blocker, nullptr, JOB_FLAG_TAKE_CALL);
        infos = QueueCornerSearches(grid, 300);
    }
    ~HeldRequests() {
        release = true;
        StopPool(pool.get(), -1);
        ReleaseJob(blocker);
    }
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;
};

void ExpectDroppedUnrun(const std::vector<PathJob*>& infos) {
    for (PathJob* info : infos) {
        EXPECT_EQ(info->requestStatus.load(), JOB_STATUS_ABORTED);
        EXPECT_FALSE(info->result.found) << "a dropped request never ran";
        EXPECT_EQ(info->result.path.Count(), 0u);
        EXPECT_EQ(info->nextQueued, nullptr);
    }
    g_jobList.RemoveAll();
    for (PathJob* info : infos) delete info;
}

// Aborted while waiting behind a busy worker: when the worker comes free
// the drainers take the requests off and drop them without searching.
TEST(Requests, AbortedWhileQueuedEndWithoutRunning) {
    HeldRequests held;
    std::this_thread::sleep_for(20ms);
    for (PathJob* info : held.infos) EXPECT_FALSE(JobHasEnded(info)) << "held behind the busy worker";
    AbortAllJobs();
    held.release = true;
    ASSERT_TRUE(AllEnd(held.infos));
    ExpectDroppedUnrun(held.infos);
}

// The pool stops while requests wait and their drainers are still queued
// behind a busy worker: the stop drops the drainers, and with them the
// requests end as dropped, before the busy worker is let go.
TEST(Requests, PoolStopDropsWaitingRequests) {
    HeldRequests held;
    std::atomic<bool> endedBeforeRelease{false};
    std::thread releaser([&] {
        endedBeforeRelease = AllEnd(held.infos);
        held.release = true;
    });
    StopPool(held.pool.get(), -1);
    releaser.join();
    EXPECT_TRUE(endedBeforeRelease.load());
    ExpectDroppedUnrun(held.infos);
    // A request on the stopped pool is not taken, and the queue is left empty.
    auto* late = new PathJob();
    EXPECT_EQ(QueuePathJob(held.grid.nav, late), RequestQueued::kNo);
    delete late;
}

// Shutdown's order: abort, stop the pool, then free the records. Requests
// the stop left linked (none here, but a pool need not release what it
// drops at once) are taken out first, and nothing leaks (LeakSanitizer
// checks the records, the drainers and the queue's links).
TEST(Requests, FreedAfterStopWithRequestsPending) {
    Pool pool(2);
    ASSERT_TRUE(pool.started());
    Walled grid(40, 9);
    grid.nav->threadPool = pool.get();
    grid.nav->heuristic = HEURISTIC_CUSTOM;  // uniform cost: longer searches
    const std::vector<PathJob*> infos = QueueCornerSearches(grid, 2000);
    AbortAllJobs();
    StopPool(pool.get(), -1);
    int done = 0, dropped = 0;
    for (PathJob* info : infos) {
        ASSERT_TRUE(JobHasEnded(info));
        (info->requestStatus.load() == JOB_STATUS_DONE ? done : dropped)++;
    }
    EXPECT_EQ(done + dropped, 2000);
    DropQueuedRequests();
    g_jobList.RemoveAll();
    for (PathJob* info : infos) delete info;
}

}  // namespace

namespace {

// The queue runs whatever call a record is given, knowing nothing of it.
struct CountedCall : JobInfo_t {
    int index = 0;
    std::vector<int>* order = nullptr;
    bool raise = false;
};

void RecordOrder(JobInfo_t* info) {
    auto* call = static_cast<CountedCall*>(info);
    call->order->push_back(call->index);
    if (call->raise) throw std::runtime_error("a call that raises");
}

// On one worker the calls run one after another in the order they were
// queued, each once; one that throws still ends, and the next ones run.
TEST(Requests, AnyCallRunsOnceInTheOrderQueued) {
    Pool pool(1);
    ASSERT_TRUE(pool.started());
    std::vector<int> order;  // written by the one worker only
    std::vector<CountedCall> calls(500);
    for (int i = 0; i < 500; ++i) {
        calls[static_cast<std::size_t>(i)].index = i;
        calls[static_cast<std::size_t>(i)].order = &order;
        calls[static_cast<std::size_t>(i)].raise = i % 97 == 3;
        calls[static_cast<std::size_t>(i)].run = RecordOrder;
        ASSERT_EQ(QueueRequest(pool.get(), &calls[static_cast<std::size_t>(i)]), RequestQueued::kYes);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (CountedCall& call : calls) {
        while (!JobHasEnded(&call)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::yield();
        }
        EXPECT_EQ(call.requestStatus.load(), JOB_STATUS_DONE);
    }
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(Requests, ARecordWithoutACallOrAPoolIsNotTaken) {
    Pool pool(1);
    ASSERT_TRUE(pool.started());
    CountedCall call;
    EXPECT_EQ(QueueRequest(pool.get(), &call), RequestQueued::kNo) << "no call";
    call.run = RecordOrder;
    EXPECT_EQ(QueueRequest(nullptr, &call), RequestQueued::kNo) << "no pool";
    EXPECT_FALSE(call.isRequest);
    EXPECT_EQ(call.requestStatus.load(), JOB_STATUS_UNQUEUED);
}

}  // namespace
