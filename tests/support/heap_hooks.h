// The unit test program's own global operator new: it counts allocations and
// can be told to fail, so that tests can show that a path allocates nothing
// and that running out of memory is survived.
#pragma once

#include <atomic>

/// Heap allocations made so far by the whole program.
long HeapAllocationCount();
/// The `n`th heap allocation from now (1 = the next) throws std::bad_alloc;
/// 0 disarms.
void FailHeapAllocation(long n);
