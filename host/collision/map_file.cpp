// Reading map images: plain files, and members of .pk3 archives (zip files)
// through libzip. Both refuse images over the size limit before reading them,
// so a huge or endless file cannot exhaust memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "collision_local.h"

namespace qmcol::detail {
namespace {

// Both readers use this, so a refusal reads the same for files and members. The shift turns the
// limit into whole MiB, rounding down: 268435456 >> 20 gives 256.
std::string TooLarge(const std::string& name, unsigned long long size, std::size_t limit) {
    return name + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(limit >> 20) +
           " MiB a map may have";
}

}  // namespace

// A failed open returns with bytes untouched, while any later failure leaves it empty. An empty
// regular file succeeds with no bytes, because the read loop has nothing to do.
bool ReadWholeFile(const std::string& path, std::size_t sizeLimit, std::vector<uint8_t>* bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat info {};
    bool ok = false;
    // Asking the open descriptor rather than the path makes the type and size describe the very
    // file read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        *error = path + ": cannot stat (" + std::strerror(errno) + ")";
    } else if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
    } else if (static_cast<unsigned long long>(info.st_size) > sizeLimit) {
        *error = TooLarge(path, static_cast<unsigned long long>(info.st_size), sizeLimit);
    } else {
        // The buffer is sized once from fstat, so bytes appended to the file after that are not
        // read.
        bytes->resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        ok = true;
        while (done < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
            // A signal can interrupt read before any data arrives; done has not moved, so the same
            // request is repeated.
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before the size fstat gave, as when it shrinks meanwhile.
            // errno is not set then, so only a negative result adds its text.
            if (n <= 0) {
                *error = path + ": read failed after " + std::to_string(done) + " bytes" +
                         (n < 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string());
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!ok) bytes->clear();
    return ok;
}

bool ReadArchiveMember(const std::string& archive, const std::string& member, std::size_t sizeLimit,
                       std::vector<uint8_t>* bytes, std::string* error) {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    if (zip == nullptr) {
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        const char* kind = code == ZIP_ER_NOZIP ? "not a zip archive" : "cannot open archive";
        *error = archive + ": " + kind + " (" + zip_error_strerror(&why) + ")";
        // The text from zip_error_strerror belongs to this error object, so it must be copied into
        // the message before the object is released.
        zip_error_fini(&why);
        return false;
    }
    const std::string label = archive + ":" + member;
    bool ok = false;
    // The lookup ignores case, so a request for maps/A.bsp also finds maps/a.bsp.
    const zip_int64_t index = zip_name_locate(zip, member.c_str(), ZIP_FL_NOCASE);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (index < 0) {
        *error = archive + ": no member " + member;
    } else if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        *error = label + ": cannot read the member's size (" + zip_strerror(zip) + ")";
    } else if (stat.size > sizeLimit) {
        *error = TooLarge(label, static_cast<unsigned long long>(stat.size), sizeLimit);
    } else if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0); file == nullptr) {
        *error = label + ": cannot open member (" + zip_strerror(zip) + ")";
    } else {
        bytes->resize(static_cast<std::size_t>(stat.size));
        std::size_t done = 0;
        ok = true;
        while (done < bytes->size()) {
            const zip_int64_t n = zip_fread(file, bytes->data() + done, bytes->size() - done);
            // A short count is normal and the loop goes on. Zero here means the data ended before
            // the declared size, so it fails just as a negative result does.
            if (n <= 0) {
                *error = label + ": member is damaged (" + zip_file_strerror(file) + ")";
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // libzip checks the member's CRC only when a read reaches its end:
        // without this last read a damaged member could pass as a map.
        uint8_t extra = 0;
        // Only zero passes. For a member declared as 100 bytes, a 101st byte returns 1 and a CRC
        // mismatch returns -1.
        if (ok && zip_fread(file, &extra, 1) != 0) {
            *error = label + ": member is damaged (" + zip_file_strerror(file) + ")";
            ok = false;
        }
        zip_fclose(file);
    }
    // The archive was only read, so it is discarded rather than closed with a write-back. An
    // opened member has been closed by now.
    zip_discard(zip);
    if (!ok) bytes->clear();
    return ok;
}

}  // namespace qmcol::detail
