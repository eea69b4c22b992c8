// file.*: binary-safe whole-file access under the data root (--data). Names
// that would leave the root are refused the way the engine file system
// refuses them (filesystem/safe_path.h), so both see the same tree.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "filesystem/safe_path.h"
#include "host_libs_local.h"

namespace qmhost {

namespace {

// Passes the length along so that a NUL inside the name reaches the check instead of ending the
// name early. A name that is not a string or number raises a Lua error; a refused one gives false.
bool ResolveName(lua_State* L, int index, std::string* path) {
    size_t length = 0;
    const char* name = luaL_checklstring(L, index, &length);
    return qmfs::ResolveUnderRoot(ContextOf(L)->dataRoot, std::string_view(name, length), path);
}

int FileWrite(lua_State* L) {
    std::string path;
    const bool allowed = ResolveName(L, 1, &path);
    size_t size = 0;
    const char* data = luaL_checklstring(L, 2, &size);
    // Checked after the data argument, so wrong data raises an error even when the name is
    // refused.
    if (!allowed) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const std::string& root = ContextOf(L)->dataRoot;
    ::mkdir(root.c_str(), 0755);
    // Creates each parent folder in turn. With root "data" and name "a/b.txt" the search starts at
    // 5, finds the slash at 6 and makes "data/a". Results are ignored: the folder may exist
    // already, and a real failure shows when fopen fails.
    for (std::size_t i = path.find('/', root.size() + 1); i != std::string::npos; i = path.find('/', i + 1))
        ::mkdir(path.substr(0, i).c_str(), 0755);
    FILE* file = std::fopen(path.c_str(), "wb");
    // Empty data succeeds as well, leaving an empty file.
    bool ok = file && std::fwrite(data, 1, size, file) == size;
    if (file) ok = std::fclose(file) == 0 && ok;
    lua_pushboolean(L, ok);
    return 1;
}

int FileRead(lua_State* L) {
    std::string path;
    struct stat info;
    // ResolveName must come first, as it fills the path stat uses. Folders and other non-regular
    // files read as nil.
    if (!ResolveName(L, 1, &path) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        lua_pushnil(L);
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        lua_pushnil(L);
        return 1;
    }
    std::ostringstream contents;
    // An empty file inserts nothing and sets the stream's fail bit, yet str() still gives "", so
    // the script gets an empty string and not nil.
    contents << in.rdbuf();
    const std::string data = contents.str();
    lua_pushlstring(L, data.data(), data.size());
    return 1;
}

// True for folders too, though Read returns nil for them.
int FileExists(lua_State* L) {
    std::string path;
    struct stat info;
    lua_pushboolean(L, ResolveName(L, 1, &path) && ::stat(path.c_str(), &info) == 0);
    return 1;
}

int FileDelete(lua_State* L) {
    std::string path;
    // std::remove also deletes a folder here, provided it is empty.
    lua_pushboolean(L, ResolveName(L, 1, &path) && std::remove(path.c_str()) == 0);
    return 1;
}

}  // namespace

void OpenFileLibrary(lua_State* L, HostContext* context) {
    const luaL_Reg fileFunctions[] = {
        {"Write", FileWrite}, {"Read", FileRead}, {"Exists", FileExists}, {"Delete", FileDelete}, {nullptr, nullptr}};
    SetLibrary(L, "file", fileFunctions, context);
}

}  // namespace qmhost
