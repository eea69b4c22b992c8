// The file-system library (filesystem_steam): its CreateInterface hands out
// the file system of filesystem.cpp.
#include "filesystem_host.h"

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

QM_EXPORT void QmFileSystemConfigure(const FileSystemHostConfig* config) { qmfs::Configure(config); }

QM_EXPORT void* CreateInterface(const char* version, int* returnCode) {
    return qmfs::CreateFileSystemInterface(version, returnCode);
}
