// Base services of the engine process: allocator, console, mutex and the
// worker thread pool. The game's base library exports these; in this tree
// host/base implements them. The module links against whichever library
// provides them and includes nothing else of the host.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define QM_BASE_API __attribute__((visibility("default")))
#else
#define QM_BASE_API
#endif

// ------------------------------------------------------------------ allocator

/// The engine allocator. Growable arrays, the seed list and byte buffers take
/// their storage from it. All operations are thread-safe.
class IMemAlloc {
public:
    /// A block of at least `size` bytes, or null when memory runs out.
    virtual void* Alloc(std::size_t size) = 0;
    /// `block` grown or shrunk to `size` bytes, contents kept; null on failure
    /// (then `block` is untouched). A null `block` allocates.
    virtual void* Realloc(void* block, std::size_t size) = 0;
    /// Frees a block from Alloc/Realloc; null is ignored.
    virtual void Free(void* block) = 0;

protected:
    ~IMemAlloc() = default;
};

QM_BASE_API extern IMemAlloc* g_pMemAlloc;

// ------------------------------------------------------------------ console

/// Prints `text` to the console as given (no format fields). Thread-safe.
QM_BASE_API void Msg(const char* text);
/// Reports a fatal error and ends the process. Does not return.
[[noreturn]] QM_BASE_API void Error(const char* text);

// ------------------------------------------------------------------ mutex

/// A non-recursive mutex, constructed unlocked in place.
class QM_BASE_API CThreadMutex {
public:
    CThreadMutex();
    ~CThreadMutex();
    CThreadMutex(const CThreadMutex&) = delete;
    CThreadMutex& operator=(const CThreadMutex&) = delete;
    void Lock();
    void Unlock();

private:
    alignas(8) unsigned char storage_[64];
};

// ------------------------------------------------------------------ thread pool

/// A call handed to the pool. Reference counted: created with a count of 1,
/// the pool owns that reference and releases it after the run. Release
/// deletes the object when the count reaches zero.
class IRefCountedCall {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    /// Runs the call once, on a pool thread.
    virtual void Run() = 0;

protected:
    ~IRefCountedCall() = default;
};

struct ThreadPool;  // opaque
struct PoolJob;     // opaque job handle

/// Parameters of StartPool. Byte layout fixed: 4 ints, 64 affinity ints, flags.
struct PoolStartParams {
    int32_t threadCount;
    int32_t distributionMode;
    int32_t stackSize;
    int32_t priority;
    int32_t affinity[64];
    uint8_t flags;  // bit 0: I/O threads, bit 1: use the affinity table
};
static_assert(offsetof(PoolStartParams, threadCount) == 0);
static_assert(offsetof(PoolStartParams, distributionMode) == 4);
static_assert(offsetof(PoolStartParams, stackSize) == 8);
static_assert(offsetof(PoolStartParams, priority) == 12);
static_assert(offsetof(PoolStartParams, affinity) == 16);
static_assert(offsetof(PoolStartParams, flags) == 272);

/// Job status words read by JobStatus. 1, 2 and 4 mean "not ended".
enum PoolJobStatus : int32_t {
    JOB_STATUS_DONE = 0,
    JOB_STATUS_QUEUED = 1,
    JOB_STATUS_RUNNING = 2,
    JOB_STATUS_ABORTED = 3,   // dropped by StopPool before it ran
    JOB_STATUS_UNQUEUED = 4,  // made but not yet handed to the queue
};

/// Flag of QueueCall: the call is owned by the pool once queued.
constexpr uint32_t JOB_FLAG_TAKE_CALL = 8;

/// A new pool, not started; null when none can be made.
QM_BASE_API ThreadPool* CreateThreadPool();
/// Starts the workers; false when they could not be started.
QM_BASE_API bool StartPool(ThreadPool* pool, const PoolStartParams* params);
/// Drops a pool that failed to start (or was never started).
QM_BASE_API void ReleasePool(ThreadPool* pool);
/// Queues `call` (taking its single reference) to run once on a worker.
/// `*job` receives a job handle holding one reference for the caller, or null
/// when the pool does not take jobs. Returns the job's status after queueing.
QM_BASE_API int32_t QueueCall(ThreadPool* pool, IRefCountedCall* call, PoolJob** job,
                              const char* description, uint32_t flags);
/// The job's status word (see PoolJobStatus).
QM_BASE_API int32_t JobStatus(PoolJob* job);
/// Drops the caller's reference to a job handle.
QM_BASE_API void ReleaseJob(PoolJob* job);
/// Stops the pool: jobs not yet started end as JOB_STATUS_ABORTED without
/// running; running ones are waited for (timeout in ms, -1 = no limit).
QM_BASE_API void StopPool(ThreadPool* pool, int32_t timeoutMs);
/// Frees a stopped pool.
QM_BASE_API void DestroyThreadPool(ThreadPool* pool);
