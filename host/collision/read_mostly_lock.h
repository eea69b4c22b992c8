// A reader-writer lock for data read by many threads at a high rate and
// changed rarely: the collision world, traced tens of millions of times a
// second by the generation workers and edited now and then by a script.
//
// A shared mutex would make every reader write one shared counter, and the
// cache line bouncing between cores would cost more than a short trace
// itself. Here each reading thread marks itself in a slot of its own (slots
// on separate cache lines; a thread holds its slot index from its first read
// to its end, and threads beyond kSlots at once share one counter), so
// readers never touch a line another core writes while no writer is about,
// and leaving is a plain store. A writer raises its flag and waits until
// every slot is empty; readers that see the flag step back and wait for it to
// drop. Reader entry is a store to the own slot followed by a load of the
// flag and the writer's the reverse, so that at least one of the two sees the
// other: a writer never runs beside a reader. Where the kernel has the
// process-wide expedited barrier (membarrier(2)), the writer issues it between
// its store and its loads, which makes every reading thread's store and load
// ordered without a fence of its own, and a reader's entry is then two plain
// moves; elsewhere both sides use sequentially consistent operations.
//
// Reads nest on one thread (a trace filter that reads the world again is
// fine): an inner read neither waits nor counts. That holds for the first lock
// a thread reads; a read of a second lock inside it must not nest again. A
// thread must not write while it reads. Writers take turns. Readers wait for
// a writer and then go on; a stream of writers can hold readers back, a
// stream of readers cannot hold a writer back for longer than the reads
// already under way.
#pragma once

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>

namespace qmcol::detail {

class ReadMostlyLock {
    struct Reader;

public:
    ReadMostlyLock() = default;
    ReadMostlyLock(const ReadMostlyLock&) = delete;
    ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

    /// Enters a read; hand the result to UnlockShared.
    Reader* LockShared() {
        Reader* reader = &ThisReader();
        if (reader->lock == this) {
            ++reader->depth;
            return reader;
        }
        if (!reader->lock) {
            reader->lock = this;
            reader->depth = 1;
        }
        if (reader->slot < kSlots) {
            std::atomic<int>& mark = slots_[reader->slot].readers;
            for (;;) {
                if (asymmetric_) {
                    // The writer's barrier orders these two for the processor;
                    // only the compiler must keep them in order.
                    mark.store(1, std::memory_order_relaxed);
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                    if (writing_.load(std::memory_order_acquire) == 0) return reader;
                } else {
                    mark.store(1, std::memory_order_seq_cst);
                    if (writing_.load(std::memory_order_seq_cst) == 0) return reader;
                }
                // A writer is in or waiting: step back so it can go on.
                mark.store(0, std::memory_order_seq_cst);
                WaitForWriter();
            }
        }
        for (;;) {
            shared_.readers.fetch_add(1, std::memory_order_seq_cst);
            if (writing_.load(std::memory_order_seq_cst) == 0) return reader;
            shared_.readers.fetch_sub(1, std::memory_order_seq_cst);
            WaitForWriter();
        }
    }

    void UnlockShared(Reader* reader) {
        if (reader->lock == this) {
            if (--reader->depth > 0) return;
            reader->lock = nullptr;
        }
        if (reader->slot < kSlots)
            slots_[reader->slot].readers.store(0, std::memory_order_release);
        else
            shared_.readers.fetch_sub(1, std::memory_order_release);
    }

    void Lock() {
        writers_.lock();
        writing_.store(1, std::memory_order_seq_cst);
        if (asymmetric_) ProcessBarrier();
        auto drain = [](const Slot& slot) {
            // Reads are short (one trace): spin, then yield the core.
            for (int spins = 0; slot.readers.load(std::memory_order_seq_cst) != 0; ++spins)
                if (spins > 64) std::this_thread::yield();
        };
        for (const Slot& slot : slots_) drain(slot);
        drain(shared_);
    }

    void Unlock() {
        writing_.store(0, std::memory_order_release);
        writing_.notify_all();
        writers_.unlock();
    }

private:
    static constexpr std::size_t kSlots = 64;
    struct alignas(64) Slot {
        std::atomic<int> readers{0};
    };
    // Per thread: its slot index (kSlots: the shared counter), and the lock it
    // reads (outermost) and how deep.
    struct Reader {
        Reader() : slot(TakeSlot()) {}
        ~Reader() { GiveSlot(slot); }
        std::size_t slot;
        int depth = 0;
        const ReadMostlyLock* lock = nullptr;
    };
    static Reader& ThisReader() {
        thread_local Reader reader;
        return reader;
    }
    // Slot indices are handed out process-wide, so a thread has the same one
    // in every lock; an ended thread's goes back.
    static std::mutex& SlotsMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static bool* SlotsTaken() {
        static bool taken[kSlots] = {};
        return taken;
    }
    static std::size_t TakeSlot() {
        const std::lock_guard<std::mutex> guard(SlotsMutex());
        bool* taken = SlotsTaken();
        for (std::size_t i = 0; i < kSlots; ++i)
            if (!taken[i]) {
                taken[i] = true;
                return i;
            }
        return kSlots;
    }
    static void GiveSlot(std::size_t slot) {
        if (slot >= kSlots) return;
        const std::lock_guard<std::mutex> guard(SlotsMutex());
        SlotsTaken()[slot] = false;
    }
    // Whether the expedited process-wide barrier is there; the process is
    // registered for it on the first call.
    static bool AsymmetricBarrierReady() {
        static const bool ready = [] {
            const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
            if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) ||
                !(commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
                return false;
            return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
        }();
        return ready;
    }
    // A full memory barrier on every thread of the process now running.
    static void ProcessBarrier() { syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

    void WaitForWriter() {
        for (int w = writing_.load(std::memory_order_acquire); w != 0; w = writing_.load(std::memory_order_acquire))
            writing_.wait(w, std::memory_order_acquire);
    }

    const bool asymmetric_ = AsymmetricBarrierReady();
    Slot slots_[kSlots];
    Slot shared_;
    std::atomic<int> writing_{0};
    std::mutex writers_;
};

/// Holds a ReadMostlyLock for reading for its scope.
class SharedReadGuard {
public:
    explicit SharedReadGuard(ReadMostlyLock& lock) : lock_(lock), reader_(lock.LockShared()) {}
    ~SharedReadGuard() { lock_.UnlockShared(reader_); }
    SharedReadGuard(const SharedReadGuard&) = delete;
    SharedReadGuard& operator=(const SharedReadGuard&) = delete;

private:
    ReadMostlyLock& lock_;
    decltype(std::declval<ReadMostlyLock&>().LockShared()) reader_;
};

/// Holds a ReadMostlyLock for writing for its scope.
class WriteGuard {
public:
    explicit WriteGuard(ReadMostlyLock& lock) : lock_(lock) { lock_.Lock(); }
    ~WriteGuard() { lock_.Unlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    ReadMostlyLock& lock_;
};

}  // namespace qmcol::detail
