// Host-side configuration of the file-system library.
#pragma once

struct FileSystemHostConfig {
    const char* root;  // the --data folder
    bool offerFileSystem;  // "VFileSystem019"
};
#define QM_FILESYSTEM_CONFIGURE_SYMBOL "QmFileSystemConfigure"
using FileSystemConfigureFn = void (*)(const FileSystemHostConfig* config);
