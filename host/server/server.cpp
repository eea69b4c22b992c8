// The game server library. It offers no interface of its own through
// CreateInterface; dedicated-server start-up reaches its factories another way.
#include <cstring>

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

QM_EXPORT void* CreateInterface(const char*, int* returnCode) {
    if (returnCode) *returnCode = 1;
    return nullptr;
}
