/*
 * Implements CThreadMutex as a std::mutex constructed inside its own byte storage.
 */
#include <mutex>
#include <new>

#include "engine/base.h"

static_assert(sizeof(std::mutex) <= 64 && alignof(std::mutex) <= 8,
              "CThreadMutex storage must hold a std::mutex");

static std::mutex& AsMutex(unsigned char* storage) { return *std::launder(reinterpret_cast<std::mutex*>(storage)); }

CThreadMutex::CThreadMutex() { new (storage_) std::mutex(); }
// The storage is plain bytes, so the mutex must be destroyed explicitly, and while unlocked.
CThreadMutex::~CThreadMutex() { AsMutex(storage_).~mutex(); }
void CThreadMutex::Lock() { AsMutex(storage_).lock(); }
void CThreadMutex::Unlock() { AsMutex(storage_).unlock(); }
