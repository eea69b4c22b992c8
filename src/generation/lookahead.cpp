#include "generation/lookahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graph/column_hash.h"
#include "graph/nav.h"

namespace {

enum PieceState : int {
    kEmpty = 0,    // never asked for
    kQueued = 1,   // waiting in the stack
    kRunning = 2,  // someone is tracing its first half
    kSplit = 3,    // its slope samples are shared out: anyone may take a share
    kDone = 4,     // outcome ready
    kDropped = 5,  // no longer wanted
};

/// Positions with work ahead (about 1 KiB each): beyond them a node's other
/// directions are left for the run to trace when it comes back, and only the
/// step it waits for is shared out.
constexpr std::size_t kDefaultMaxPositions = std::size_t{1} << 16;

/// Slope samples in one share of a step (about twenty traces): small enough
/// that five threads can split a step, large enough that taking a share costs
/// little beside it.
constexpr int32_t kSamplesPerShare = 2;

/// Spins of CpuRelax (a few ns each) before a waiting thread starts yielding
/// its core between looks (someone else may need it more: a machine with
/// fewer free cores than threads at work), and looks before it sleeps.
constexpr int kSpinsBeforeYield = 200;
constexpr int kSpinsBeforeSleep = 20000;
/// How long a worker with nothing to do keeps watching for work before it
/// hands its thread back to the pool: the run asks for work every few
/// microseconds, and a pool call takes longer than that to start.
constexpr auto kIdleWatch = std::chrono::microseconds(200);

struct PositionKey {
    uint32_t x, y, z;
    bool operator==(const PositionKey&) const = default;
};

PositionKey KeyOf(const Vector& v) {
    PositionKey key;
    std::memcpy(&key.x, &v.x, 4);
    std::memcpy(&key.y, &v.y, 4);
    std::memcpy(&key.z, &v.z, 4);
    return key;
}

struct PositionHash {
    std::size_t operator()(const PositionKey& k) const { return static_cast<std::size_t>(HashPosition(k.x, k.y, k.z)); }
};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

/// One look of a wait: a short spin at first, then a yield.
inline void Pause(int spins) {
    if (spins < kSpinsBeforeYield)
        CpuRelax();
    else
        std::this_thread::yield();
}

/// A lock for short sections that several threads take every few
/// microseconds: waiting spins instead of sleeping, since a sleeping waiter
/// would make every unlock a system call to wake it. Yields after a while in
/// case the holder lost its core.
class SpinLock {
public:
    void lock() {
        for (int spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins < 1000)
                    CpuRelax();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

/// One step. Whoever claims it traces its first half; its slope samples are
/// then taken share by share by whoever comes by, and the thread that
/// finishes the last share writes the outcome.
struct alignas(64) Piece {
    // Read by everyone, written by one thread at a time as the state moves on.
    std::atomic<int> state{kEmpty};
    int32_t shares = 0;  // written before the state turns kSplit, like the plan
    StepPlan plan;
    StepOutcome outcome;  // written before the state turns kDone
    // Every share taken bumps these: on a line of their own, so that the
    // helpers bumping them do not keep evicting the plan from each other's
    // caches.
    std::atomic<int32_t> nextShare{0};
    std::atomic<int32_t> sharesDone{0};  // bumped once per visit, by the shares it traced
    std::atomic<bool> failed{false};
};

/// The steps from one node's position, traced under one set of settings.
struct Block {
    Vector from;
    TraceSettings settings;
    Piece piece[8];
};

struct Item {
    std::shared_ptr<Block> block;
    int direction;
};

/// The first direction a node made by a step in `direction` tries: the
/// lowest one that is not its way back.
int FirstDirectionAfter(int direction) { return OppositeDirection(direction) == 0 ? 1 : 0; }

bool Claim(Block& block, int direction, int newState) {
    int expected = kQueued;
    return block.piece[direction].state.compare_exchange_strong(expected, newState, std::memory_order_acq_rel);
}

void Complete(Piece& piece, const StepOutcome& outcome) {
    piece.outcome = outcome;
    piece.state.store(kDone, std::memory_order_release);
    piece.state.notify_all();
}

/// Traces the first half of a claimed piece. True when its slope samples are
/// now shared out; false when the step is already rejected (and done).
bool BeginPiece(Block& block, int direction) {
    Piece& piece = block.piece[direction];
    piece.plan = BeginStep(block.settings, block.from, direction);
    if (!piece.plan.viable) {
        Complete(piece, StepOutcome{});
        return false;
    }
    piece.shares = (piece.plan.samples - 1) / kSamplesPerShare + 1;
    piece.state.store(kSplit, std::memory_order_release);
    piece.state.notify_all();
    return true;
}

/// True while a split piece has shares nobody has taken.
bool HasShares(const Piece& piece) {
    return piece.state.load(std::memory_order_acquire) == kSplit &&
           piece.nextShare.load(std::memory_order_relaxed) < piece.shares;
}

/// Takes and traces shares of a piece seen split until none is left or
/// `interrupt()` says to stop. True when this call finished the piece.
template <typename Interrupt>
bool TraceShares(Block& block, int direction, Interrupt interrupt) {
    Piece& piece = block.piece[direction];
    const StepPlan plan = piece.plan;
    const int32_t shares = piece.shares;
    int32_t traced = 0;
    bool failed = false;
    while (!interrupt()) {
        const int32_t share = piece.nextShare.fetch_add(1, std::memory_order_relaxed);
        if (share >= shares) break;
        ++traced;
        // Any sample that fails rejects the step, so once one has failed the
        // others need not be traced.
        if (failed || piece.failed.load(std::memory_order_relaxed)) continue;
        const int32_t first = share * kSamplesPerShare;
        const int32_t end = std::min(first + kSamplesPerShare, plan.samples);
        if (!SlopeSamplesWalkable(block.settings, plan, first, end)) {
            failed = true;
            piece.failed.store(true, std::memory_order_relaxed);
        }
    }
    if (traced == 0) return false;
    // The release of every visit's count carries its `failed` to the last one.
    if (piece.sharesDone.fetch_add(traced, std::memory_order_acq_rel) + traced != shares) return false;
    Complete(piece, FinishStep(plan, !piece.failed.load(std::memory_order_relaxed)));
    return true;
}

bool TraceShares(Block& block, int direction) {
    return TraceShares(block, direction, [] { return false; });
}

/// Waits while someone traces the piece's first half, and with `untilDone`
/// its shares too; returns the state it then has.
int WaitWhileTraced(Piece& piece, bool untilDone) {
    int state = piece.state.load(std::memory_order_acquire);
    // A share takes microseconds: spin a little before sleeping, since waking
    // from a sleep takes about as long.
    for (int spins = 0; state == kRunning || (untilDone && state == kSplit); ++spins) {
        if (spins < kSpinsBeforeSleep)
            Pause(spins);
        else
            piece.state.wait(state, std::memory_order_acquire);
        state = piece.state.load(std::memory_order_acquire);
    }
    return state;
}

}  // namespace

struct GenerationLookahead::Shared {
    ThreadPool* pool = nullptr;
    int maxHelpers = 0;
    std::size_t maxPositions = kDefaultMaxPositions;
    std::atomic<long> traced{0};
    std::atomic<long> queued{0};
    /// Workers between taking a piece or a share and finishing it. Counted up
    /// under the lock, so that once `stopping` is set no worker starts
    /// another trace.
    std::atomic<int> tracing{0};
    /// Bumped whenever there is new work: watching workers look again.
    std::atomic<uint32_t> workSignal{0};
    /// Bumped whenever the run shares out the step it waits for.
    std::atomic<uint32_t> urgentSignal{0};
    std::atomic<bool> stopped{false};

    SpinLock lock;  // guards everything below
    std::vector<Item> stack;  // newest on top
    std::unordered_map<PositionKey, std::shared_ptr<Block>, PositionHash> positions;
    int activeHelpers = 0;
    bool stopping = false;
    // The step the run waits for, while its samples are shared out.
    std::shared_ptr<Block> urgent;
    int urgentDirection = 0;
    // The step the run will most likely take after the one it waits for: the
    // first step of the node that one would make. Taken before anything else.
    Item next;
    // Where that node would stand, until the run gets there or goes elsewhere.
    bool speculating = false;
    PositionKey speculated{};
    // The run's settings as the generating thread last saw them.
    TraceSettings settings;

    /// Queues the `wanted` directions (bit set) from `from` that were never
    /// asked for; returns how many were queued. Caller holds the lock.
    int ExpandLocked(const Vector& from, unsigned wanted, std::shared_ptr<Block>* out) {
        const PositionKey key = KeyOf(from);
        auto found = positions.find(key);
        if (found == positions.end()) {
            if (positions.size() >= maxPositions) return 0;
            auto block = std::make_shared<Block>();
            block->from = from;
            block->settings = settings;
            found = positions.emplace(key, std::move(block)).first;
        }
        Block& block = *found->second;
        *out = found->second;
        int count = 0;
        // Highest direction first, so that the lowest ends up on top.
        for (int d = 7; d >= 0; --d) {
            Piece& piece = block.piece[d];
            if (!(wanted & (1u << d)) || piece.state.load(std::memory_order_relaxed) != kEmpty) continue;
            piece.state.store(kQueued, std::memory_order_relaxed);
            stack.push_back({found->second, d});
            ++count;
        }
        if (count) {
            queued.fetch_add(count, std::memory_order_relaxed);
            workSignal.fetch_add(1, std::memory_order_release);
        }
        return count;
    }

    void DropQueuedLocked() {
        for (Item& item : stack) Claim(*item.block, item.direction, kDropped);
        stack.clear();
        DropSpeculationLocked();
    }

    /// Gives up the speculated node's step, if nobody has started it.
    void DropSpeculationLocked() {
        if (next.block) Claim(*next.block, next.direction, kDropped);
        next = Item{};
        if (speculating) {
            auto found = positions.find(speculated);
            if (found != positions.end()) {
                for (int d = 0; d < 8; ++d) Claim(*found->second, d, kDropped);
                positions.erase(found);
            }
        }
        speculating = false;
    }

    /// Queues the first step of the node that `direction` would make at
    /// `ground`, for the next free worker. Caller holds the lock.
    bool SpeculateLocked(const Vector& ground, int direction) {
        DropSpeculationLocked();
        const PositionKey key = KeyOf(ground);
        if (positions.find(key) != positions.end() || positions.size() >= maxPositions) return false;
        auto block = std::make_shared<Block>();
        block->from = ground;
        block->settings = settings;
        const int first = FirstDirectionAfter(direction);
        block->piece[first].state.store(kQueued, std::memory_order_relaxed);
        next = {block, first};
        positions.emplace(key, std::move(block));
        speculating = true;
        speculated = key;
        queued.fetch_add(1, std::memory_order_relaxed);
        workSignal.fetch_add(1, std::memory_order_release);
        return true;
    }

    /// The run's step, when it has shares left. Caller holds the lock.
    bool UrgentLocked(std::shared_ptr<Block>* block, int* direction) {
        if (!urgent || !HasShares(urgent->piece[urgentDirection])) return false;
        *block = urgent;
        *direction = urgentDirection;
        return true;
    }

    /// Lets the workers help with a step the run waits for (it is split).
    void ShareOut(const std::shared_ptr<Block>& block, int direction) {
        {
            std::lock_guard<SpinLock> guard(lock);
            urgent = block;
            urgentDirection = direction;
        }
        urgentSignal.fetch_add(1, std::memory_order_release);
        workSignal.fetch_add(1, std::memory_order_release);
    }

    /// Traces shares of the run's step while it has any; the caller already
    /// counts as tracing.
    void HelpUrgent() {
        std::shared_ptr<Block> block;
        int direction = 0;
        {
            std::lock_guard<SpinLock> guard(lock);
            if (stopping || !UrgentLocked(&block, &direction)) return;
        }
        TraceShares(*block, direction);
    }

    void EndTrace() {
        if (tracing.fetch_sub(1, std::memory_order_acq_rel) == 1) tracing.notify_all();
    }

    /// Watches for new work for a while; true when some came.
    bool WatchForWork(uint32_t seen) {
        const auto until = std::chrono::steady_clock::now() + kIdleWatch;
        for (int spins = 1;; ++spins) {
            if (workSignal.load(std::memory_order_acquire) != seen) return true;
            if (stopped.load(std::memory_order_relaxed)) return false;
            if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
            Pause(spins);
        }
    }

    /// Starts pool calls for up to `wanted` more workers.
    void StartHelpers(const std::shared_ptr<Shared>& self, int wanted);

    /// Traces pieces from the top of the stack, and shares of the run's own
    /// step first whenever it has some, until there is nothing left to do.
    void Work() {
        for (;;) {
            Item item;
            bool own = false;
            const uint32_t seen = workSignal.load(std::memory_order_acquire);
            {
                std::lock_guard<SpinLock> guard(lock);
                if (stopping) {
                    --activeHelpers;
                    return;
                }
                if (next.block) {
                    item = std::move(next);
                    next = Item{};
                    own = true;
                } else if (!UrgentLocked(&item.block, &item.direction) && !stack.empty()) {
                    item = std::move(stack.back());
                    stack.pop_back();
                    own = true;
                }
                if (item.block) tracing.fetch_add(1, std::memory_order_relaxed);
            }
            if (!item.block) {
                if (WatchForWork(seen)) continue;
                std::lock_guard<SpinLock> guard(lock);
                std::shared_ptr<Block> block;
                int direction = 0;
                // Checked under the lock that queuing takes, so that work
                // queued now either is seen here or starts another worker.
                if (stopping || (stack.empty() && !next.block && !UrgentLocked(&block, &direction))) {
                    --activeHelpers;
                    return;
                }
                continue;
            }
            Block& block = *item.block;
            const int d = item.direction;
            if (!own) {
                TraceShares(block, d);
            } else if (Claim(block, d, kRunning)) {
                traced.fetch_add(1, std::memory_order_relaxed);
                if (BeginPiece(block, d)) {
                    // The run waits for its own step: that comes first.
                    uint32_t urgentSeen = urgentSignal.load(std::memory_order_acquire);
                    const auto urgentCame = [&] {
                        return urgentSignal.load(std::memory_order_acquire) != urgentSeen;
                    };
                    for (;;) {
                        TraceShares(block, d, urgentCame);
                        if (!urgentCame()) break;
                        urgentSeen = urgentSignal.load(std::memory_order_acquire);
                        HelpUrgent();
                    }
                }
            }
            EndTrace();
        }
    }
};

namespace {

/// One pool call working for a look-ahead.
class LookaheadCall final : public IRefCountedCall {
public:
    explicit LookaheadCall(std::shared_ptr<GenerationLookahead::Shared> shared) : shared_(std::move(shared)) {}
    void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void Run() override { shared_->Work(); }

private:
    ~LookaheadCall() = default;
    std::atomic<int> refs_{1};
    std::shared_ptr<GenerationLookahead::Shared> shared_;
};

}  // namespace

void GenerationLookahead::Shared::StartHelpers(const std::shared_ptr<Shared>& self, int wanted) {
    int start = 0;
    {
        std::lock_guard<SpinLock> guard(lock);
        if (stopping) return;
        start = std::max(0, std::min(wanted, maxHelpers - activeHelpers));
        activeHelpers += start;
    }
    for (int i = 0; i < start; ++i) {
        PoolJob* job = nullptr;
        const int32_t status =
            QueueCall(pool, new LookaheadCall(self), &job, "generation look-ahead", JOB_FLAG_TAKE_CALL);
        if (job) ReleaseJob(job);
        if (status == JOB_STATUS_ABORTED) {
            std::lock_guard<SpinLock> guard(lock);
            --activeHelpers;
        }
    }
}

GenerationLookahead::GenerationLookahead(ThreadPool* pool, int helpers, std::size_t maxPositions)
    : shared_(std::make_shared<Shared>()) {
    shared_->pool = pool;
    if (maxPositions > 0) shared_->maxPositions = maxPositions;
    // Helpers beyond the cores left beside the generating thread would only
    // take turns with it.
    const unsigned cores = std::thread::hardware_concurrency();
    const int spare = cores > 1 ? static_cast<int>(cores) - 1 : 1;
    shared_->maxHelpers = pool ? std::clamp(helpers, 0, spare) : 0;
}

GenerationLookahead::~GenerationLookahead() {
    {
        std::lock_guard<SpinLock> guard(shared_->lock);
        shared_->stopping = true;
        shared_->DropQueuedLocked();
        shared_->positions.clear();
        shared_->urgent.reset();
    }
    shared_->stopped.store(true, std::memory_order_relaxed);
    // The run is over once no worker traces for it any more: a script may
    // change the world the moment it is. Pool calls not started yet only find
    // the look-ahead stopped, so they are not waited for (with every worker
    // busy running generations, they could not start).
    for (int n = shared_->tracing.load(std::memory_order_acquire); n != 0;
         n = shared_->tracing.load(std::memory_order_acquire))
        shared_->tracing.wait(n, std::memory_order_acquire);
}

StepOutcome GenerationLookahead::Evaluate(Nav* nav, Node* node, int direction) {
    const TraceSettings settings = CurrentTraceSettings(nav);
    if (shared_->maxHelpers == 0) {
        ++inlined_;
        return EvaluateStep(settings, node->pos, direction);
    }
    const int numDirections = std::clamp(nav->numDirections, 0, 8);
    std::shared_ptr<Block> block;
    int added = 0;
    bool mine = false;  // the step is this thread's to trace
    {
        std::lock_guard<SpinLock> guard(shared_->lock);
        if (!(shared_->settings == settings)) {
            // Everything traced so far used other settings.
            shared_->DropQueuedLocked();
            shared_->positions.clear();
            shared_->urgent.reset();
            shared_->settings = settings;
        }
        if (shared_->speculating) {
            if (KeyOf(node->pos) == shared_->speculated)
                shared_->speculating = false;  // the node was made where it was expected
            else
                shared_->DropSpeculationLocked();
        }
        // The node's other untried directions, for the workers.
        const unsigned untried = ((1u << numDirections) - 1) & ~node->scannedDirections;
        added = shared_->ExpandLocked(node->pos, untried, &block);
        if (!block) {
            // No room for more work ahead: this step alone, still shared out.
            block = std::make_shared<Block>();
            block->from = node->pos;
            block->settings = settings;
        }
        if (block->piece[direction].state.load(std::memory_order_relaxed) == kEmpty) {
            // A node's first step is asked for as soon as the node is made.
            block->piece[direction].state.store(kRunning, std::memory_order_relaxed);
            mine = true;
        }
    }
    if (added) shared_->StartHelpers(shared_, added);

    if (block->settings == settings) {
        Piece& piece = block->piece[direction];
        if (!mine) mine = Claim(*block, direction, kRunning);
        if (mine) {
            // Nobody has started it: trace it here rather than wait for the
            // pool, and share out its samples.
            if (BeginPiece(*block, direction)) shared_->ShareOut(block, direction);
        } else {
            const int seen = piece.state.load(std::memory_order_acquire);
            if (seen == kRunning || seen == kSplit) ++waited_;
        }
        int state = WaitWhileTraced(piece, false);
        if (state == kSplit) {
            // The step may well be accepted: its ground would then most
            // likely become a new node, whose first step a worker can start
            // on while the samples of this one are traced.
            const Vector& ground = piece.plan.ground;
            const int next = FirstDirectionAfter(direction);
            if (next < numDirections && !BeyondDistanceLimit(nav->maxDistanceOrigin, nav->maxDistance, ground) &&
                !GetNode(nav, ground)) {
                bool queuedNext = false;
                {
                    std::lock_guard<SpinLock> guard(shared_->lock);
                    queuedNext = shared_->SpeculateLocked(ground, direction);
                }
                if (queuedNext) shared_->StartHelpers(shared_, 1);
            }
            if (!mine) shared_->ShareOut(block, direction);
            TraceShares(*block, direction);
            state = WaitWhileTraced(piece, true);
        }
        if (state == kDone) {
            if (mine) {
                ++inlined_;
            } else {
                ++used_;
            }
            return piece.outcome;
        }
    }
    ++inlined_;
    return EvaluateStep(settings, node->pos, direction);
}

void GenerationLookahead::Forget(Node* node, int direction) {
    std::lock_guard<SpinLock> guard(shared_->lock);
    auto found = shared_->positions.find(KeyOf(node->pos));
    if (found != shared_->positions.end()) Claim(*found->second, direction, kDropped);
}

void GenerationLookahead::Done(Node* node) {
    std::lock_guard<SpinLock> guard(shared_->lock);
    auto found = shared_->positions.find(KeyOf(node->pos));
    if (found == shared_->positions.end()) return;
    for (int d = 0; d < 8; ++d) Claim(*found->second, d, kDropped);
    shared_->positions.erase(found);
}

GenerationLookahead::Stats GenerationLookahead::GetStats() const {
    Stats stats;
    stats.queued = shared_->queued.load(std::memory_order_relaxed);
    stats.used = used_;
    stats.inlined = inlined_;
    stats.waited = waited_;
    stats.workerTraced = shared_->traced.load(std::memory_order_relaxed);
    return stats;
}
