// The game server's factories on a dedicated server.
//
// A dedicated server offers its file system through no library the module can
// name, so start-up takes it from the game server library ("server.dll"): that
// library keeps three interface factories and has a small routine that copies
// them into three slots given by its caller. The routine has no exported name;
// the module finds it by its machine code inside the library's loaded image and
// calls it. Its code exists in two compiled forms, with a frame pointer and
// without one; the framed form is searched first.
//
// The image is found through the dynamic loader: the loaded library whose
// segments hold the library's "CreateInterface", and of it only the segments
// that are mapped both readable and executable. Segments of one library may
// have unmapped gaps between them, so each segment is searched on its own,
// and a routine is machine code, so only executable segments can hold it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/factory.h"
#include "script/script_api.h"

/// A byte string with a mask of the same length: mask character '?' lets the
/// byte at that position be anything, any other character ('x') requires the
/// pattern's byte.
struct BytePattern {
    const unsigned char* bytes;
    const char* mask;
    std::size_t length;  ///< bytes of the pattern and characters of the mask
};

/// The factory routine with a frame pointer (34 bytes) and without one
/// (31 bytes); each "????" masks the 4-byte RIP-relative displacement of one
/// of the three stored factory pointers.
extern const BytePattern kServerRoutineFramed;
extern const BytePattern kServerRoutinePlain;

/// The lowest address in [imageStart, imageStart + imageSize) at which all
/// `length` bytes of `pattern` match under `mask`, or null. A match that would
/// run past the end of the range is not considered; an empty or shorter range
/// has none. The range must be readable throughout; null is fine when
/// `imageSize` is 0.
const unsigned char* FindBytePattern(const unsigned char* imageStart, std::size_t imageSize,
                                     const unsigned char* pattern, const char* mask, std::size_t length);

/// The size of the loaded image a PE header gives (the 32-bit value 0x50
/// bytes after the "PE\0\0" signature, whose offset is the 32-bit value at
/// 0x3C), read from the first `available` bytes at `image`. False when the
/// signature is missing or any field lies outside those bytes; `*imageSize`
/// is then left alone.
///
/// The game's own platform finds the server library's image this way, from
/// the allocation base of the memory holding its factory. Here the dynamic
/// loader describes the image instead (FindCodeRanges), so GetFactories does
/// not call this.
bool PeImageSize(const unsigned char* image, std::size_t available, std::uint32_t* imageSize);

/// One segment of a loaded image: `size` bytes from `start`.
struct ImageRange {
    const unsigned char* start;
    std::size_t size;
};

/// Fills `ranges` with up to `capacity` segments, in ascending address order,
/// that are mapped readable and executable in the loaded library (or program)
/// one of whose segments holds `address`. Returns the number filled: 0 when no
/// loaded object holds `address` or it has no such segment.
std::size_t FindCodeRanges(const void* address, ImageRange* ranges, std::size_t capacity);

/// Finds the factory routine in the loaded "server.dll", calls it and returns
/// the three factories it hands out. When only the routine without a frame
/// pointer is found, prints "GetFactories: Could not get access to factories,
/// falling back to original signature\n" first. Every failure (no library, no
/// image, no routine) raises the script error "Could not get access to
/// factories." through `host`, which does not return. Script thread only.
ServerFactories GetFactories(ScriptHost* host);
