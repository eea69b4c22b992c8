/*
 * Prints text to stdout or stderr under one shared mutex, so concurrent messages do not
 * interleave; Error then aborts the process.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/base.h"

namespace {
std::mutex g_consoleMutex;
}

void Msg(const char* text) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    std::fputs(text ? text : "(null)", stdout);
    std::fflush(stdout);
}

void Error(const char* text) {
    {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        std::fputs("Fatal error: ", stderr);
        std::fputs(text ? text : "(null)", stderr);
        std::fflush(stderr);
    }
    // abort need not flush stdio buffers.
    std::fflush(stdout);
    std::abort();
}
