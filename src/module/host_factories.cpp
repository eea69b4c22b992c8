#include "module/host_factories.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "engine/base.h"

namespace {

// x86-64 encodings of the routine; zeros stand where the masks have '?'.
//   framed: push rbp; mov rbp,rsp; push rdi; mov rax,[rip+a]; push [rip+b];
//           stosq; push [rip+c]; pop [rdi+8]; pop [rdi]; pop rdi; pop rbp; ret
//   plain:  the same without the frame, with a two-byte no-op after push rdi
const unsigned char kFramedBytes[34] = {
    0x55, 0x48, 0x89, 0xe5, 0x57, 0x48, 0x8b, 0x05, 0x00, 0x00, 0x00, 0x00,
    0xff, 0x35, 0x00, 0x00, 0x00, 0x00, 0x48, 0xab, 0xff, 0x35, 0x00, 0x00,
    0x00, 0x00, 0x8f, 0x47, 0x08, 0x8f, 0x07, 0x5f, 0x5d, 0xc3,
};
const unsigned char kPlainBytes[31] = {
    0x57, 0x66, 0x90, 0x48, 0x8b, 0x05, 0x00, 0x00, 0x00, 0x00, 0xff,
    0x35, 0x00, 0x00, 0x00, 0x00, 0x48, 0xab, 0xff, 0x35, 0x00, 0x00,
    0x00, 0x00, 0x8f, 0x47, 0x08, 0x8f, 0x07, 0x5f, 0xc3,
};

constexpr const char* kFailure = "Could not get access to factories.";

// A shared library has a handful of loadable segments (headers, code,
// read-only data, data); this leaves room for unusual layouts.
constexpr std::size_t kMaxCodeRanges = 16;

std::uint32_t ReadLittleEndian32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

struct CodeRangeSearch {
    std::uintptr_t address;
    ImageRange* ranges;
    std::size_t capacity;
    std::size_t count;
};

int CollectCodeRanges(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<CodeRangeSearch*>(data);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        holds = header.p_type == PT_LOAD && search->address >= start && search->address - start < header.p_memsz;
    }
    if (!holds) return 0;  // go on with the next loaded object
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && search->count < search->capacity; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & (PF_R | PF_X)) != (PF_R | PF_X) || header.p_memsz == 0)
            continue;
        search->ranges[search->count++] = {reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr),
                                           static_cast<std::size_t>(header.p_memsz)};
    }
    return 1;  // found: stop
}

// The lowest match over all ranges, which are in ascending order.
const unsigned char* FindInRanges(const ImageRange* ranges, std::size_t count, const BytePattern& pattern) {
    for (std::size_t i = 0; i < count; ++i)
        if (const unsigned char* found =
                FindBytePattern(ranges[i].start, ranges[i].size, pattern.bytes, pattern.mask, pattern.length))
            return found;
    return nullptr;
}

}  // namespace

const BytePattern kServerRoutineFramed = {kFramedBytes, "xxxxxxxx????xx????xxxx????xxxxxxxx", sizeof kFramedBytes};
const BytePattern kServerRoutinePlain = {kPlainBytes, "xxxxxx????xx????xxxx????xxxxxxx", sizeof kPlainBytes};

const unsigned char* FindBytePattern(const unsigned char* imageStart, std::size_t imageSize,
                                     const unsigned char* pattern, const char* mask, std::size_t length) {
    if (length > imageSize) return nullptr;
    // Offsets, not end pointers: `imageStart + imageSize` may be the very top
    // of the address space.
    for (std::size_t offset = 0; offset <= imageSize - length; ++offset) {
        const unsigned char* at = imageStart + offset;
        std::size_t i = 0;
        while (i < length && (mask[i] == '?' || at[i] == pattern[i])) ++i;
        if (i == length) return at;
    }
    return nullptr;
}

bool PeImageSize(const unsigned char* image, std::size_t available, std::uint32_t* imageSize) {
    constexpr std::size_t kHeaderOffsetField = 0x3C;  // where the DOS header keeps the PE header's offset
    constexpr std::size_t kImageSizeField = 0x50;     // SizeOfImage, counted from the signature
    if (available < kHeaderOffsetField + 4) return false;
    const std::size_t signature = ReadLittleEndian32(image + kHeaderOffsetField);
    if (signature > available || available - signature < kImageSizeField + 4) return false;
    if (std::memcmp(image + signature, "PE\0\0", 4) != 0) return false;
    *imageSize = ReadLittleEndian32(image + signature + kImageSizeField);
    return true;
}

std::size_t FindCodeRanges(const void* address, ImageRange* ranges, std::size_t capacity) {
    CodeRangeSearch search{reinterpret_cast<std::uintptr_t>(address), ranges, capacity, 0};
    if (!address || capacity == 0) return 0;
    dl_iterate_phdr(CollectCodeRanges, &search);
    std::sort(ranges, ranges + search.count,
              [](const ImageRange& a, const ImageRange& b) { return a.start < b.start; });
    return search.count;
}

ServerFactories GetFactories(ScriptHost* host) {
    static_assert(sizeof(ServerFactories) == 3 * sizeof(void*), "the routine fills three pointer-sized slots");

    const InterfaceFactory serverFactory = FindModuleFactory("server.dll");
    if (!serverFactory) host->RaiseError(kFailure);

    ImageRange ranges[kMaxCodeRanges];
    const std::size_t count =
        FindCodeRanges(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(serverFactory)), ranges,
                       kMaxCodeRanges);
    if (count == 0) host->RaiseError(kFailure);

    const unsigned char* routine = FindInRanges(ranges, count, kServerRoutineFramed);
    if (!routine) {
        Msg("GetFactories: Could not get access to factories, falling back to original signature\n");
        routine = FindInRanges(ranges, count, kServerRoutinePlain);
        if (!routine) host->RaiseError(kFailure);
    }

    using FactoryRoutine = void (*)(ServerFactories* slots);
    ServerFactories factories{};
    reinterpret_cast<FactoryRoutine>(reinterpret_cast<std::uintptr_t>(routine))(&factories);
    return factories;
}
