// PNG files of RGB pictures, for the script drawing library (image.*).
//
// A picture here is 8-bit RGB, rows top to bottom, three bytes a pixel, no
// alpha: what a top-down map picture needs, and what every viewer shows.
// libpng does the format; these two calls only keep its setjmp-based error
// handling away from the rest of the host (no C++ object lives across it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmimg {

/// Writes `rgb` (width * height * 3 bytes) to `path` as a PNG. False with
/// `error` set when the file cannot be opened or written.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string* error);

/// Reads a PNG of any colour type and depth into 8-bit RGB (alpha dropped,
/// grey expanded). False with `error` set for a missing or damaged file, or
/// one larger than `maxPixels`.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb, std::string* error,
             long long maxPixels = 64LL * 1024 * 1024);

}  // namespace qmimg
