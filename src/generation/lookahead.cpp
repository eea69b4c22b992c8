#include "generation/lookahead.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graph/nav.h"

namespace {

enum PieceState : int {
    kEmpty = 0,    // never asked for
    kQueued = 1,   // waiting in the stack
    kRunning = 2,  // a worker is tracing it
    kDone = 3,     // outcome ready
    kDropped = 4,  // no longer wanted, or claimed by the generating thread
};

/// Positions with work ahead, beyond which steps are traced by the run alone
/// (about 300 bytes each).
constexpr std::size_t kMaxPositions = std::size_t{1} << 18;
/// Guessed positions kept before the oldest is given up.
constexpr std::size_t kMaxGuesses = 4096;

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
    std::size_t operator()(const PositionKey& k) const {
        uint64_t h = (static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(k.y) << 21) ^
                     (static_cast<uint64_t>(k.z) * 0xC2B2AE3D27D4EB4Full);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

/// The eight steps from one position, traced under one set of settings.
struct Block {
    Vector from;
    bool adopted = false;  // a node of the run stands here (not just a guess)
    TraceSettings settings;
    std::atomic<int> state[8] = {};
    StepOutcome outcome[8];
};

struct Item {
    std::shared_ptr<Block> block;
    int direction;
    int depth;  // steps ahead of the run: a node's own directions 1, guesses further
};

/// Nodes guessed ahead of the step the run is taking, and how far ahead of
/// the run workers follow the steps they find walkable, when guessing.
constexpr int kGuessedSteps = 4;
constexpr int kFollowDepth = 2;

/// Spins of CpuRelax (a few ns each) before a wait for a worker sleeps.
constexpr int kSpinsBeforeSleep = 20000;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

/// The first direction a node reached by `direction` tries: the lowest one
/// that is not its way back.
int FirstDirectionAfter(int direction) { return OppositeDirection(direction) == 0 ? 1 : 0; }

bool Claim(Block& block, int direction, int newState) {
    int expected = kQueued;
    return block.state[direction].compare_exchange_strong(expected, newState, std::memory_order_acq_rel);
}

}  // namespace

struct GenerationLookahead::Shared {
    ThreadPool* pool = nullptr;
    int maxHelpers = 0;
    std::atomic<long> traced{0};
    std::atomic<long> queued{0};
    /// Workers between taking a piece and finishing it. Counted up under the
    /// mutex, so that once `stopping` is set no worker starts another trace.
    std::atomic<int> tracing{0};

    std::mutex mutex;  // guards everything below
    std::vector<Item> stack;  // newest on top
    std::unordered_map<PositionKey, std::shared_ptr<Block>, PositionHash> positions;
    std::vector<PositionKey> guesses;  // ring of guessed positions, oldest at guessHead
    std::size_t guessHead = 0;
    int activeHelpers = 0;
    bool stopping = false;
    // The run's settings as the generating thread last saw them.
    TraceSettings settings;
    int numDirections = 0;
    bool guessing = false;
    int32_t maxDistance = -1;
    Vector maxDistanceOrigin;

    /// Queues the `wanted` directions (bit set) from `from` that were never
    /// asked for; returns how many were queued. Caller holds the mutex.
    int ExpandLocked(const Vector& from, unsigned wanted, bool guess, int depth, std::shared_ptr<Block>* out) {
        const PositionKey key = KeyOf(from);
        auto found = positions.find(key);
        std::shared_ptr<Block> block;
        if (found != positions.end()) {
            block = found->second;
        } else {
            if (positions.size() >= kMaxPositions) return 0;
            block = std::make_shared<Block>();
            block->from = from;
            block->settings = settings;
            positions.emplace(key, block);
            if (guess) RememberGuessLocked(key);
        }
        if (!guess) block->adopted = true;
        if (out) *out = block;
        int count = 0;
        // Highest direction first, so that the lowest ends up on top.
        for (int d = numDirections - 1; d >= 0; --d) {
            if (!(wanted & (1u << d)) || block->state[d].load(std::memory_order_relaxed) != kEmpty) continue;
            block->state[d].store(kQueued, std::memory_order_relaxed);
            stack.push_back({block, d, depth});
            ++count;
        }
        queued.fetch_add(count, std::memory_order_relaxed);
        return count;
    }

    /// Keeps the last kMaxGuesses guessed positions; an older guess that no
    /// node has taken up is given up.
    void RememberGuessLocked(const PositionKey& key) {
        if (guesses.size() < kMaxGuesses) {
            guesses.push_back(key);
            return;
        }
        const PositionKey oldest = guesses[guessHead];
        guesses[guessHead] = key;
        guessHead = (guessHead + 1) % kMaxGuesses;
        auto found = positions.find(oldest);
        if (found == positions.end() || found->second->adopted) return;
        for (int d = 0; d < 8; ++d) Claim(*found->second, d, kDropped);
        positions.erase(found);
    }

    void DropQueuedLocked() {
        for (Item& item : stack) Claim(*item.block, item.direction, kDropped);
        stack.clear();
    }

    void EndTrace() {
        if (tracing.fetch_sub(1, std::memory_order_acq_rel) == 1) tracing.notify_all();
    }

    /// Starts pool calls for up to `wanted` more workers.
    void StartHelpers(const std::shared_ptr<Shared>& self, int wanted);

    /// Traces pieces from the top of the stack until it is empty.
    void Work(const std::shared_ptr<Shared>& self) {
        for (;;) {
            Item item;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping || stack.empty()) {
                    --activeHelpers;
                    return;
                }
                item = std::move(stack.back());
                stack.pop_back();
                tracing.fetch_add(1, std::memory_order_relaxed);
            }
            Block& block = *item.block;
            const int d = item.direction;
            if (!Claim(block, d, kRunning)) {
                EndTrace();
                continue;
            }
            const StepOutcome outcome = EvaluateStep(block.settings, block.from, d);
            block.outcome[d] = outcome;
            block.state[d].store(kDone, std::memory_order_release);
            block.state[d].notify_all();
            traced.fetch_add(1, std::memory_order_relaxed);
            EndTrace();
            if (!outcome.accepted || item.depth >= kFollowDepth) continue;
            // The run will most likely make a node there and step on from it.
            int added = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const int next = FirstDirectionAfter(d);
                if (stopping || !guessing || !(block.settings == settings) || next >= numDirections ||
                    BeyondDistanceLimit(maxDistanceOrigin, maxDistance, outcome.ground))
                    continue;
                added = ExpandLocked(outcome.ground, 1u << next, true, item.depth + 1, nullptr);
            }
            if (added) StartHelpers(self, added);
        }
    }
};

namespace {

/// One pool call working through a look-ahead's stack.
class LookaheadCall final : public IRefCountedCall {
public:
    explicit LookaheadCall(std::shared_ptr<GenerationLookahead::Shared> shared) : shared_(std::move(shared)) {}
    void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void Run() override { shared_->Work(shared_); }

private:
    ~LookaheadCall() = default;
    std::atomic<int> refs_{1};
    std::shared_ptr<GenerationLookahead::Shared> shared_;
};

}  // namespace

void GenerationLookahead::Shared::StartHelpers(const std::shared_ptr<Shared>& self, int wanted) {
    int start = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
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
            std::lock_guard<std::mutex> lock(mutex);
            --activeHelpers;
        }
    }
}

GenerationLookahead::GenerationLookahead(ThreadPool* pool, int helpers) : shared_(std::make_shared<Shared>()) {
    shared_->pool = pool;
    shared_->maxHelpers = pool ? std::max(helpers, 0) : 0;
}

GenerationLookahead::~GenerationLookahead() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        shared_->DropQueuedLocked();
        shared_->positions.clear();
    }
    // The run is over once no worker traces for it any more: a script may
    // change the world the moment it is. Pool calls not started yet only find
    // the look-ahead stopped, so they are not waited for (with every worker
    // busy running generations, they could not start).
    for (int n = shared_->tracing.load(std::memory_order_acquire); n != 0;
         n = shared_->tracing.load(std::memory_order_acquire))
        shared_->tracing.wait(n, std::memory_order_acquire);
}

StepOutcome GenerationLookahead::Evaluate(const Nav* nav, Node* node, int direction) {
    const TraceSettings settings = CurrentTraceSettings(nav);
    if (shared_->maxHelpers == 0) {
        ++inlined_;
        return EvaluateStep(settings, node->pos, direction);
    }
    const int numDirections = std::clamp(nav->numDirections, 0, 8);
    std::shared_ptr<Block> block;
    int added = 0;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!(shared_->settings == settings)) {
            // Everything traced so far used other settings.
            shared_->DropQueuedLocked();
            shared_->positions.clear();
            shared_->guesses.clear();
            shared_->guessHead = 0;
            shared_->settings = settings;
        }
        shared_->numDirections = numDirections;
        // With eight directions a node's own untried ones keep the workers
        // busy; guessing further ahead then only takes them from those. With
        // four there is too little of that, and guesses fill the gap.
        shared_->guessing = numDirections <= shared_->maxHelpers;
        shared_->maxDistance = nav->maxDistance;
        shared_->maxDistanceOrigin = nav->maxDistanceOrigin;
        // Guess the next few nodes: a node made by this step would stand one
        // grid step away and would first try the lowest direction other than
        // its way back; and so on from there. On even ground the probes' end
        // heights alternate between two values a hair apart (each probe starts
        // from the height of the node before), so the guess takes the height
        // of the node two steps back.
        Vector guesses[8];
        int guessDirections[8];
        int guessCount = 0;
        Vector guess = node->pos;
        const float grid = static_cast<float>(settings.gridSize);
        // The node's own untried directions go in first, under the guesses.
        const unsigned untried = ((1u << numDirections) - 1) & ~node->scannedDirections;
        added += shared_->ExpandLocked(node->pos, untried, false, 1, &block);
        const float heights[2] = {node->parent ? node->parent->pos.z : node->pos.z, node->pos.z};
        for (int d = direction; shared_->guessing && guessCount < kGuessedSteps;) {
            guess.x += static_cast<float>(kDirectionStepX[d]) * grid;
            guess.y += static_cast<float>(kDirectionStepY[d]) * grid;
            guess.z = heights[guessCount % 2];
            d = FirstDirectionAfter(d);
            if (d >= numDirections) break;
            guesses[guessCount] = guess;
            guessDirections[guessCount++] = d;
        }
        // The nearest guess ends up on top.
        for (int i = guessCount - 1; i >= 0; --i)
            added += shared_->ExpandLocked(guesses[i], 1u << guessDirections[i], true, i + 2, nullptr);
    }
    if (added) shared_->StartHelpers(shared_, added);

    if (block && block->state[direction].load(std::memory_order_acquire) != kEmpty) {
        // Not started: trace it here rather than wait for the pool.
        if (!Claim(*block, direction, kDropped)) {
            int state = block->state[direction].load(std::memory_order_acquire);
            if (state == kRunning) ++waited_;
            // A piece takes tens of microseconds: spin a little before
            // sleeping, since waking from a sleep takes about as long.
            for (int spins = 0; state == kRunning; ++spins) {
                if (spins < kSpinsBeforeSleep)
                    CpuRelax();
                else
                    block->state[direction].wait(kRunning, std::memory_order_acquire);
                state = block->state[direction].load(std::memory_order_acquire);
            }
            if (state == kDone && block->settings == settings) {
                ++used_;
                return block->outcome[direction];
            }
        }
    }
    ++inlined_;
    return EvaluateStep(settings, node->pos, direction);
}

void GenerationLookahead::Forget(Node* node, int direction) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto found = shared_->positions.find(KeyOf(node->pos));
    if (found != shared_->positions.end()) Claim(*found->second, direction, kDropped);
}

void GenerationLookahead::Done(Node* node) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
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
