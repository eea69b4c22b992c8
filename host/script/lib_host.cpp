// host.*: the stand-in's own controls (running a tick, quitting, what the
// module asked for at start-up, whether the console is a terminal, the
// state's cycle and memory figures), plus the engine clock (CurTime) and the
// console (Msg).
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/base_host.h"
#include "engine/base.h"
#include "host_libs_local.h"

namespace qmhost {

namespace {

int HostTick(lua_State* L) {
    HostContext* context = ContextOf(L);
    CheckTimeLimit(L, context);
    RunTick(L);
    return 0;
}

int HostQuit(lua_State* L) {
    HostContext* context = ContextOf(L);
    context->quitRequested = true;
    context->quitCode = static_cast<int>(luaL_optinteger(L, 1, 0));
    return 0;
}

int HostLibraryLookups(lua_State* L) {
    HostContext* context = ContextOf(L);
    const std::string list = context->libraryLookups ? context->libraryLookups() : std::string();
    lua_pushstring(L, list.c_str());
    return 1;
}

int HostInterfaceRequests(lua_State* L) {
    HostContext* context = ContextOf(L);
    const std::string list = context->interfaceRequests ? context->interfaceRequests() : std::string();
    lua_pushstring(L, list.c_str());
    return 1;
}

// Whether the console is a terminal, so that a script can redraw one progress
// line with "\r" there and print plain lines into a log or a pipe.
int HostIsTerminal(lua_State* L) {
    lua_pushboolean(L, ::isatty(STDOUT_FILENO) == 1);
    return 1;
}

int HostCycle(lua_State* L) {
    HostContext* context = ContextOf(L);
    lua_pushinteger(L, context->cycle);
    lua_pushinteger(L, context->cycles);
    return 2;
}

int HostMemory(lua_State* L) {
    const MemoryFigures figures = ReadMemoryFigures();
    lua_createtable(L, 0, 5);
    lua_pushnumber(L, static_cast<double>(figures.allocatorBlocks));
    lua_setfield(L, -2, "allocatorBlocks");
    lua_pushnumber(L, static_cast<double>(figures.allocatorBytes));
    lua_setfield(L, -2, "allocatorBytes");
    lua_pushnumber(L, static_cast<double>(figures.heapBytes));
    lua_setfield(L, -2, "heapBytes");
    lua_pushnumber(L, static_cast<double>(figures.residentBytes));
    lua_setfield(L, -2, "residentBytes");
    lua_pushboolean(L, figures.sanitized ? 1 : 0);
    lua_setfield(L, -2, "sanitized");
    return 1;
}

int CurTime(lua_State* L) {
    HostContext* context = ContextOf(L);
    lua_pushnumber(L, context->clock ? context->clock() : 0.0);
    return 1;
}

int HostMsg(lua_State* L) {
    ::Msg(luaL_checkstring(L, 1));
    return 0;
}

}  // namespace

// Under a sanitizer the C heap is the sanitizer's own, which mallinfo2 knows
// nothing of; its live-bytes count is exact (blocks in quarantine excluded).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

MemoryFigures ReadMemoryFigures() {
    MemoryFigures figures;
    const AllocatorStats stats = GetAllocatorStats();
    figures.allocatorBlocks = stats.liveBlocks;
    figures.allocatorBytes = stats.liveBytes;
    if (__sanitizer_get_current_allocated_bytes) {
        figures.heapBytes = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
        figures.sanitized = true;
    } else {
        const struct mallinfo2 heap = mallinfo2();
        figures.heapBytes = static_cast<int64_t>(heap.uordblks + heap.hblkhd);
    }
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        long size = 0, resident = 0;
        if (std::fscanf(statm, "%ld %ld", &size, &resident) == 2)
            figures.residentBytes = static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
        std::fclose(statm);
    }
    return figures;
}

void OpenHostLibrary(lua_State* L, HostContext* context) {
    const luaL_Reg hostFunctions[] = {
        {"Tick", HostTick}, {"Quit", HostQuit}, {"LibraryLookups", HostLibraryLookups},
        {"InterfaceRequests", HostInterfaceRequests}, {"IsTerminal", HostIsTerminal}, {"Cycle", HostCycle},
        {"Memory", HostMemory}, {nullptr, nullptr}};
    SetLibrary(L, "host", hostFunctions, context);

    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, CurTime, 1);
    lua_setglobal(L, "CurTime");
    lua_pushcfunction(L, HostMsg);
    lua_setglobal(L, "Msg");
}

}  // namespace qmhost
