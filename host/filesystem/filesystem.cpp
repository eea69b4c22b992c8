// The file system: every name is relative to one root folder (--data), which
// is both the "MOD" search path and the default write location, so a file
// written by Save is found by Load. Opening for writing creates the missing
// folders below the root.
//
// Files opened for writing are unbuffered, so the count WriteToFile returns
// is what the operating system took: with a stdio buffer the tail of a write
// would be flushed only by CloseFile, which cannot report that it failed, and
// a full disk would pass for a complete write. A writer that must not leave a
// half-written file under its name (Save) writes under another name beside
// it and renames that over the old one once every byte is in: rename(2)
// replaces the name in one step, so a reader finds the old file or the new.
//
// This is the file system itself, built into each library that hands it out:
// the file-system library (filesystem_library.cpp) and, on a dedicated
// server, the game server library (server.cpp). Each has its own
// configuration.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/byte_buffer.h"
#include "engine/interfaces.h"
#include "filesystem_host.h"
#include "safe_path.h"

namespace qmfs {

namespace {

std::string g_root = "data";
bool g_offer = true;

void MakeParents(const std::string& path) {
    for (std::size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
        const std::string dir = path.substr(0, i);
        ::mkdir(dir.c_str(), 0755);  // existing folders are fine
    }
}

class FileSystem final : public IFileSystem {
public:
    FileHandle OpenFile(const char* name, const char* options, const char*) override {
        if (!name || !options) return nullptr;
        std::string path;
        if (!qmfs::ResolveUnderRoot(g_root, name, &path)) return nullptr;
        const bool writing = std::strchr(options, 'w') || std::strchr(options, 'a');
        if (writing) {
            ::mkdir(g_root.c_str(), 0755);
            MakeParents(path);
        }
        FILE* file = std::fopen(path.c_str(), options);
        if (file && writing) std::setvbuf(file, nullptr, _IONBF, 0);
        return file;
    }
    int WriteToFile(const void* data, int size, FileHandle handle) override {
        if (!handle || size <= 0) return 0;
        return static_cast<int>(std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<FILE*>(handle)));
    }
    void CloseFile(FileHandle handle) override {
        if (handle) std::fclose(static_cast<FILE*>(handle));
    }
    bool RenameFile(const char* oldName, const char* newName, const char*) override {
        if (!oldName || !newName) return false;
        std::string from, to;
        if (!qmfs::ResolveUnderRoot(g_root, oldName, &from) || !qmfs::ResolveUnderRoot(g_root, newName, &to))
            return false;
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
    void RemoveFile(const char* name, const char*) override {
        std::string path;
        // unlink, not remove: a folder of that name is not ours to delete.
        if (name && qmfs::ResolveUnderRoot(g_root, name, &path)) ::unlink(path.c_str());
    }
    bool ReadFileToBuffer(const char* name, const char*, ByteBuffer& buffer, int maxBytes, int startByte,
                          void*) override {
        if (!name) return false;
        std::string path;
        if (!qmfs::ResolveUnderRoot(g_root, name, &path)) return false;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return false;
        if (startByte > 0 && std::fseek(file, startByte, SEEK_SET) != 0) {
            std::fclose(file);
            return false;
        }
        long remaining = maxBytes > 0 ? maxBytes : -1;
        char chunk[65536];
        bool ok = true;
        while (remaining != 0) {
            const std::size_t want =
                remaining < 0 ? sizeof chunk : std::min<std::size_t>(sizeof chunk, static_cast<std::size_t>(remaining));
            const std::size_t got = std::fread(chunk, 1, want, file);
            if (got > 0 && !buffer.Put(chunk, got)) {
                ok = false;
                break;
            }
            if (remaining > 0) remaining -= static_cast<long>(got);
            if (got < want) {
                ok = !std::ferror(file);
                break;
            }
        }
        std::fclose(file);
        return ok;
    }
};

FileSystem g_fileSystem;

}  // namespace

void Configure(const FileSystemHostConfig* config) {
    g_root = config->root ? config->root : "data";
    g_offer = config->offerFileSystem;
}

void* CreateFileSystemInterface(const char* version, int* returnCode) {
    void* found = nullptr;
    if (g_offer && version && std::strcmp(version, FILESYSTEM_VERSION) == 0)
        found = static_cast<IFileSystem*>(&g_fileSystem);
    if (returnCode) *returnCode = found ? 0 : 1;
    return found;
}

}  // namespace qmfs
