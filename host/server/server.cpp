// The game server library. It offers no interface of its own through
// CreateInterface; a dedicated-server module reaches the factories it keeps
// through its factory hand-out routine (factory_routine.S), which the module
// finds by machine code.
//
// The factories it keeps, in the routine's slot order: the engine's, its own,
// and the file system's. The engine's is the "CreateInterface" of the engine
// library; a withheld engine library leaves its slot null. The file system
// comes with a dedicated server: the slot holds the file-system library's
// "CreateInterface" when that library is loaded, and otherwise the factory of
// the server's own file system (the same file system, built in here, under
// the same root and offering the same interface), so that a dedicated server
// without the file-system library still has one. They are taken when the host
// configures the library, after it has loaded the engine and file-system
// libraries.
//
// Which compiled form of the routine is present is the host's choice
// (--server-routine): both forms are assembled into the code, and configuring
// overwrites the first byte of each form that is not to be present with int3,
// so that its machine code is gone from the image and calling it would trap.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server_host.h"

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

using InterfaceFactoryFn = void* (*)(const char*, int*);

// Defined in factory_routine.S. The routines are reached here as bytes only.
extern "C" unsigned char qm_server_routine_framed[];
extern "C" unsigned char qm_server_routine_plain[];
extern "C" InterfaceFactoryFn qm_server_factories[3];

QM_EXPORT void* CreateInterface(const char*, int* returnCode) {
    if (returnCode) *returnCode = 1;
    return nullptr;
}

namespace {

constexpr unsigned char kTrap = 0xCC;  // int3

InterfaceFactoryFn LoadedFactory(const char* file) {
    void* library = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    void* symbol = dlsym(library, "CreateInterface");
    dlclose(library);  // drops only the reference NOLOAD took
    return reinterpret_cast<InterfaceFactoryFn>(symbol);
}

// Code pages are mapped read-execute; the byte is written through a brief
// read-write-execute window on its page (execute stays on: this very function
// may share the page).
bool RemoveRoutine(unsigned char* entry) {
    if (*entry == kTrap) return true;
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(entry) & ~(pageSize - 1));
    if (mprotect(page, pageSize, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return false;
    *entry = kTrap;
    __builtin___clear_cache(reinterpret_cast<char*>(entry), reinterpret_cast<char*>(entry + 1));
    return mprotect(page, pageSize, PROT_READ | PROT_EXEC) == 0;
}

}  // namespace

// Call once, before any module looks for the routine.
QM_EXPORT void QmServerConfigure(const ServerHostConfig* config) {
    qmfs::Configure(&config->fileSystem);
    qm_server_factories[0] = LoadedFactory("engine.so");
    qm_server_factories[1] = CreateInterface;
    qm_server_factories[2] = LoadedFactory("filesystem_steam.so");
    if (!qm_server_factories[2]) qm_server_factories[2] = qmfs::CreateFileSystemInterface;

    const char* routine = config->routine;
    const bool keepFramed = routine && std::strcmp(routine, "first") == 0;
    const bool keepPlain = routine && std::strcmp(routine, "fallback") == 0;
    if ((!keepFramed && !RemoveRoutine(qm_server_routine_framed)) ||
        (!keepPlain && !RemoveRoutine(qm_server_routine_plain)))
        std::fprintf(stderr, "server: cannot remove a form of the factory routine: %s\n", std::strerror(errno));
}
