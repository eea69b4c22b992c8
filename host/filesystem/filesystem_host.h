// Host-side configuration of the file system, and the file system itself for
// the libraries that hand it out (the file-system library, and the game
// server library on a dedicated server).
#pragma once

struct FileSystemHostConfig {
    const char* root;  // the --data folder
    bool offerFileSystem;  // "VFileSystem019"
};
#define QM_FILESYSTEM_CONFIGURE_SYMBOL "QmFileSystemConfigure"
using FileSystemConfigureFn = void (*)(const FileSystemHostConfig* config);

namespace qmfs {
/// Sets the root and whether the interface is offered, for this library's
/// file system.
void Configure(const FileSystemHostConfig* config);
/// An interface factory: this library's file system for "VFileSystem019"
/// when it is offered, else null (and `returnCode` 1).
void* CreateFileSystemInterface(const char* version, int* returnCode);
}  // namespace qmfs
