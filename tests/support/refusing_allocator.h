// A stand-in for the engine allocator that can be told to refuse, so that
// tests can show what running out of engine memory does.
#pragma once

#include <cstddef>

#include "engine/base.h"

// The engine allocator, refusing the `n`th Alloc or Realloc from arming on
// (1 = the next); every other call goes to the allocator it stands in for.
class RefusingAllocator final : public IMemAlloc {
public:
    RefusingAllocator() : inner_(g_pMemAlloc) { g_pMemAlloc = this; }
    ~RefusingAllocator() { g_pMemAlloc = inner_; }
    RefusingAllocator(const RefusingAllocator&) = delete;
    RefusingAllocator& operator=(const RefusingAllocator&) = delete;

    void Arm(long n) { countdown_ = n; }
    void* Alloc(std::size_t size) override { return Refuses() ? nullptr : inner_->Alloc(size); }
    void* Realloc(void* block, std::size_t size) override {
        return Refuses() ? nullptr : inner_->Realloc(block, size);
    }
    void Free(void* block) override { inner_->Free(block); }

private:
    bool Refuses() { return countdown_ > 0 && --countdown_ == 0; }
    IMemAlloc* inner_;
    long countdown_ = 0;
};
