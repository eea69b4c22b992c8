// Host-side controls of the base library: not part of what the module sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base.h"

struct AllocatorStats {
    int64_t liveBlocks;  ///< blocks allocated and not yet freed
    int64_t liveBytes;   ///< bytes in those blocks
    int64_t totalAllocations;
};

/// Counters of g_pMemAlloc, for tests that prove a path allocates nothing and
/// frees what it took.
QM_BASE_API AllocatorStats GetAllocatorStats();

/// Fault switch: when set, StartPool fails.
QM_BASE_API void SetPoolStartFailure(bool fail);
/// Number of pools currently created and not destroyed or released.
QM_BASE_API int LivePoolCount();
