#include "generation/lookahead.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "graph/nav.h"

namespace {

enum PieceState : int {
    kQueued = 0,   // waiting in the stack
    kRunning = 1,  // a worker is tracing it
    kDone = 2,     // outcome ready
    kDropped = 3,  // no longer wanted, or claimed by the generating thread
};

bool SamePosition(const Vector& a, const Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

struct GenerationLookahead::Piece {
    std::atomic<int> state{kQueued};
    Vector from;
    int direction = 0;
    TraceSettings settings;
    StepOutcome outcome;
};

struct GenerationLookahead::Shared {
    ThreadPool* pool = nullptr;
    int maxHelpers = 0;
    std::mutex mutex;
    std::vector<std::shared_ptr<Piece>> stack;  // newest on top
    int activeHelpers = 0;
    bool stopping = false;
    std::atomic<long> traced{0};

    /// Traces pieces from the top of the stack until it is empty.
    void Work() {
        for (;;) {
            std::shared_ptr<Piece> piece;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping || stack.empty()) {
                    --activeHelpers;
                    return;
                }
                piece = std::move(stack.back());
                stack.pop_back();
            }
            int expected = kQueued;
            if (!piece->state.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) continue;
            piece->outcome = EvaluateStep(piece->settings, piece->from, piece->direction);
            traced.fetch_add(1, std::memory_order_relaxed);
            piece->state.store(kDone, std::memory_order_release);
            piece->state.notify_all();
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
    void Run() override { shared_->Work(); }

private:
    ~LookaheadCall() = default;
    std::atomic<int> refs_{1};
    std::shared_ptr<GenerationLookahead::Shared> shared_;
};

}  // namespace

GenerationLookahead::GenerationLookahead(ThreadPool* pool, int helpers) : shared_(std::make_shared<Shared>()) {
    shared_->pool = pool;
    shared_->maxHelpers = pool ? std::max(helpers, 0) : 0;
}

GenerationLookahead::~GenerationLookahead() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    for (const std::shared_ptr<Piece>& piece : shared_->stack) {
        int expected = kQueued;
        piece->state.compare_exchange_strong(expected, kDropped);
    }
    shared_->stack.clear();
}

void GenerationLookahead::Queue(Node* node, Entry* entry, int firstDirection, int numDirections,
                                const TraceSettings& settings) {
    if (shared_->maxHelpers == 0) return;
    int queued = 0;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Highest direction first, so that the lowest, which the run needs
        // first, ends up on top.
        for (int d = numDirections - 1; d > firstDirection; --d) {
            if (node->scannedDirections & (1u << d)) continue;
            auto piece = std::make_shared<Piece>();
            piece->from = node->pos;
            piece->direction = d;
            piece->settings = settings;
            entry->pieces[d] = piece;
            shared_->stack.push_back(std::move(piece));
            ++queued;
            ++stats_.queued;
        }
        queued = std::min(queued, shared_->maxHelpers - shared_->activeHelpers);
        shared_->activeHelpers += std::max(queued, 0);
    }
    for (int i = 0; i < queued; ++i) {
        PoolJob* job = nullptr;
        const int32_t status = QueueCall(shared_->pool, new LookaheadCall(shared_), &job,
                                         "generation look-ahead", JOB_FLAG_TAKE_CALL);
        if (job) ReleaseJob(job);
        if (status == JOB_STATUS_ABORTED) {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            --shared_->activeHelpers;
        }
    }
}

StepOutcome GenerationLookahead::Evaluate(Node* node, int direction, int numDirections,
                                          const TraceSettings& settings) {
    auto found = entries_.find(node);
    if (found == entries_.end()) {
        Entry* entry = &entries_[node];
        Queue(node, entry, direction, numDirections, settings);
        ++stats_.inlined;
        return EvaluateStep(settings, node->pos, direction);
    }
    std::shared_ptr<Piece> piece = std::move(found->second.pieces[direction]);
    if (piece) {
        int state = kQueued;
        // Not started: trace it here rather than wait for the pool.
        if (!piece->state.compare_exchange_strong(state, kDropped, std::memory_order_acq_rel)) {
            if (state == kRunning) ++stats_.waited;
            while (state == kRunning) {
                piece->state.wait(kRunning, std::memory_order_acquire);
                state = piece->state.load(std::memory_order_acquire);
            }
            if (state == kDone && piece->settings == settings && SamePosition(piece->from, node->pos)) {
                ++stats_.used;
                return piece->outcome;
            }
        }
    }
    ++stats_.inlined;
    return EvaluateStep(settings, node->pos, direction);
}

GenerationLookahead::Stats GenerationLookahead::GetStats() const {
    Stats stats = stats_;
    stats.workerTraced = shared_->traced.load(std::memory_order_relaxed);
    return stats;
}

void GenerationLookahead::Forget(Node* node, int direction) {
    auto found = entries_.find(node);
    if (found == entries_.end()) return;
    std::shared_ptr<Piece> piece = std::move(found->second.pieces[direction]);
    if (!piece) return;
    int expected = kQueued;
    piece->state.compare_exchange_strong(expected, kDropped);
}

void GenerationLookahead::Done(Node* node) {
    auto found = entries_.find(node);
    if (found == entries_.end()) return;
    for (std::shared_ptr<Piece>& piece : found->second.pieces) {
        if (!piece) continue;
        int expected = kQueued;
        piece->state.compare_exchange_strong(expected, kDropped);
    }
    entries_.erase(found);
}
