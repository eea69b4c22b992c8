#include "module/factory.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

InterfaceFactory FindModuleFactory(const char* moduleFileName) {
    if (!moduleFileName) return nullptr;
    std::string name = moduleFileName;
    const std::size_t dot = name.rfind(".dll");
    if (dot != std::string::npos && dot + 4 == name.size()) name.replace(dot, 4, ".so");
    // RTLD_NOLOAD: only a library that is already part of the process is found.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    void* symbol = dlsym(library, "CreateInterface");
    dlclose(library);  // drops only the reference NOLOAD took
    return reinterpret_cast<InterfaceFactory>(symbol);
}
