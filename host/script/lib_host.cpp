// host.*: the stand-in's own controls (running a tick, quitting, what the
// module asked for at start-up, whether the console is a terminal), plus the engine clock (CurTime) and the
// console (Msg).
#include <string>
#include <unistd.h>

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

void OpenHostLibrary(lua_State* L, HostContext* context) {
    const luaL_Reg hostFunctions[] = {
        {"Tick", HostTick}, {"Quit", HostQuit}, {"LibraryLookups", HostLibraryLookups},
        {"InterfaceRequests", HostInterfaceRequests}, {"IsTerminal", HostIsTerminal}, {nullptr, nullptr}};
    SetLibrary(L, "host", hostFunctions, context);

    lua_pushlightuserdata(L, context);
    lua_pushcclosure(L, CurTime, 1);
    lua_setglobal(L, "CurTime");
    lua_pushcfunction(L, HostMsg);
    lua_setglobal(L, "Msg");
}

}  // namespace qmhost
