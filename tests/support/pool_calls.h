// Calls for the thread pool that tests and benchmarks use to hold jobs back:
// one that keeps its worker busy until released, so that the jobs queued
// behind it stay queued, and one that does nothing.
#pragma once

#include <atomic>

#include "engine/base.h"

class BlockingCall final : public IRefCountedCall {
public:
    explicit BlockingCall(std::atomic<bool>* release) : release_(release) {}
    void AddRef() override {}
    void Release() override { delete this; }
    void Run() override {
        while (!release_->load()) {
        }
    }

private:
    std::atomic<bool>* release_;
};

class NoCall final : public IRefCountedCall {
public:
    void AddRef() override {}
    void Release() override { delete this; }
    void Run() override {}
};
