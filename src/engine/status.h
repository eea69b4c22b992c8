// The one status type of the module's core: what an operation reports when
// more than yes or no can happen (a search, a grid file, a flood, an index
// insertion). Every layer reports through it, so a caller above tells "out of
// memory" from "no path" or "aborted" the same way everywhere.
#pragma once

#include <cstdint>

enum class Status : uint8_t {
    kOk = 0,
    /// A path search ended without reaching its end.
    kNoPath,
    /// The run was stopped by its abort flag.
    kAborted,
    /// An allocation failed; nothing was half done (see each operation).
    kOutOfMemory,
    /// The Nav is generating: nothing was done.
    kGenerating,
    /// No name, or one the file system would see cut short.
    kBadName,
    /// More than a grid file can hold.
    kTooLarge,
    /// The file system did not open the file.
    kOpenFailed,
    /// The file system took fewer bytes than were written.
    kShortWrite,
    /// The written file could not be put in the target's place.
    kRenameFailed,
    /// The file system could not read the file.
    kReadFailed,
    /// The grid changed between two pieces of a file.
    kChanged,
    /// What was read is not what it claims to be (a grid file, say).
    kMalformed,
    /// A border node to be linked already held a chain: nothing changed.
    kBorderNotNull,
};

/// A short lower-case text for logs and reasons ("out of memory", ...).
inline const char* StatusText(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kNoPath: return "no path";
        case Status::kAborted: return "aborted";
        case Status::kOutOfMemory: return "out of memory";
        case Status::kGenerating: return "generating";
        case Status::kBadName: return "bad name";
        case Status::kTooLarge: return "too large";
        case Status::kOpenFailed: return "open failed";
        case Status::kShortWrite: return "short write";
        case Status::kRenameFailed: return "rename failed";
        case Status::kReadFailed: return "read failed";
        case Status::kChanged: return "changed";
        case Status::kMalformed: return "malformed";
        case Status::kBorderNotNull: return "border not null";
    }
    return "unknown";
}
