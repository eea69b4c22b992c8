// Names given to the file system are relative to its root (the --data folder).
// A name that would leave the root is refused: absolute paths, ".." components,
// empty components ("a//b"), backslashes (another platform's separator, which
// could smuggle a ".." past this check) and embedded NUL bytes. Symbolic links
// inside the root are the operator's own business.
#pragma once

#include <string>
#include <string_view>

namespace qmfs {

/// The full path of `name` under `root`, or false when the name is refused.
inline bool ResolveUnderRoot(const std::string& root, std::string_view name, std::string* out) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "..") return false;
        start = slash + 1;
    }
    *out = root.empty() ? std::string(name) : root + "/" + std::string(name);
    return true;
}

}  // namespace qmfs
