/*
 * Moves RGB pictures between memory and PNG files through libpng. WritePng and ReadPng open and
 * close the file and word the error text, while WriteRows and ReadRows own the libpng structs and
 * make the calls that can fail. Such a failure reaches OnError, which fills the caller's ErrorSink
 * and jumps back to the helper's setjmp; there the structs are freed and false is returned.
 */
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace qmimg {

namespace {

// libpng reports errors by longjmp out of its calls; the message is kept
// here first so that it survives the jump.
struct ErrorSink {
    // Still empty after a failure when libpng reported nothing; the callers then use a general
    // text of their own. Longer messages are cut to 199 characters.
    char message[200] = "";
};

void OnError(png_structp png, png_const_charp text) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", text);
    png_longjmp(png, 1);
}

// Drops warnings; with no handler given, libpng would print them to stderr.
void OnWarning(png_structp, png_const_charp) {}

// The parts run between setjmp and the end of libpng's work hold only plain
// pointers: a longjmp skips destructors.
bool WriteRows(FILE* file, int width, int height, const uint8_t* rgb, ErrorSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A later libpng error resumes at this test with a nonzero value, so one branch frees the
    // structs for both a failed allocation and a failed write.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool ReadRows(FILE* file, int* width, int* height, std::vector<uint8_t>* rgb, long long maxPixels, ErrorSink* sink) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, sink, OnError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Tested before the pixel buffer is allocated, with the product taken in 64 bits. With a limit
    // of 67108864, 8192 x 8192 still passes and 8193 x 8192 does not.
    if (static_cast<long long>(w) * h > maxPixels) png_error(png, "picture too large");
    // Whatever the file holds, come out as 8-bit RGB.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    // The row offsets below assume exactly three bytes a pixel; a wider row would run past the end
    // of the buffer.
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(w) * 3) png_error(png, "unexpected row layout");
    // An exception must not cross libpng's frames: turn it into its error.
    bool allocated = true;
    try {
        rgb->assign(static_cast<std::size_t>(w) * h * 3, 0);
    } catch (...) {
        allocated = false;
    }
    // Raised only after the handler has ended, since a longjmp out of the catch block would skip
    // the exception's own cleanup.
    if (!allocated) png_error(png, "out of memory");
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(png, rgb->data() + static_cast<std::size_t>(y) * w * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string* error) {
    // The signs are tested first because a negative size would turn huge in the cast. A 2 x 2
    // picture needs 12 bytes. Refusing before fopen leaves an existing file untouched.
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) {
        *error = "bad picture size";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    ErrorSink sink;
    bool ok = WriteRows(file, width, height, rgb.data(), &sink);
    // Closing flushes buffered data, so it can fail even when every row was accepted. It stands
    // left of the && so that the file is closed after a failed write too.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) *error = path + ": " + (sink.message[0] ? sink.message : "write failed");
    return ok;
}

// Width and height are set only on success, but `rgb` may already be resized or partly filled when
// a read fails.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb, std::string* error,
             long long maxPixels) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    ErrorSink sink;
    const bool ok = ReadRows(file, width, height, rgb, maxPixels, &sink);
    std::fclose(file);
    if (!ok) *error = path + ": " + (sink.message[0] ? sink.message : "not a PNG file");
    return ok;
}

}  // namespace qmimg
