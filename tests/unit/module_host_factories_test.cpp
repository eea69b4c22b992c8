// The byte-pattern search, the PE header check and the image lookup behind the
// dedicated-server factory routine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/host_factories.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One search to run and where it should match. The mask holds one character per pattern byte, 'x'
// for a byte that must be equal and '?' for one that may be anything, so both must have the same
// length: Search passes only the pattern's.
struct PatternCase {
    const char* what;
    Bytes image;
    Bytes pattern;
    const char* mask;
    long expected;  // offset of the match, -1 for none
};

// Turns the pointer FindBytePattern returns into an offset the tables can state, with -1 standing
// for null.
long Search(const Bytes& image, const Bytes& pattern, const char* mask) {
    // A heap copy of exactly the image's size, so that a read past its end is
    // caught by the address sanitizer.
    Bytes exact(image.begin(), image.end());
    // An empty vector's data() may or may not be null, so the empty image is given as a null start
    // with size 0 on every library.
    const unsigned char* start = exact.empty() ? nullptr : exact.data();
    const unsigned char* found = FindBytePattern(start, exact.size(), pattern.data(), mask, pattern.size());
    // The offset is counted from the copy, which is what the search was given; null is sorted out
    // first, since subtracting from it would mean nothing.
    return found ? static_cast<long>(found - start) : -1;
}

TEST(FindBytePattern, FindsTheLowestMatchUnderTheMaskWithinTheImage) {
    // In the row with two masked matches, 5 ? 6 fits at offset 1 (5, 1, 6) and at offset 4 (5, 2,
    // 6), and 1 is expected. In the rows with a partial match at the end, a 3-byte pattern in 4
    // bytes can start at offset 1 at the latest, so the 1, 2 at offset 2 does not count even when
    // the missing byte's mask is '?'.
    const PatternCase cases[] = {
        {"match at the start", {1, 2, 3, 4}, {1, 2}, "xx", 0},
        {"match in the middle", {9, 1, 2, 3, 9}, {1, 2, 3}, "xxx", 1},
        {"match ending on the last byte", {9, 9, 1, 2}, {1, 2}, "xx", 2},
        {"'?' passes a byte that differs from the pattern", {7, 0xAB, 8}, {7, 0x00, 8}, "x?x", 0},
        {"'?' passes at the first position too", {0xEE, 5, 6}, {0x00, 5, 6}, "?xx", 0},
        {"'x' requires the pattern's byte", {7, 0xAB, 8}, {7, 0x00, 8}, "xxx", -1},
        {"two matches: the lower wins", {5, 6, 0, 5, 6}, {5, 6}, "xx", 0},
        {"two masked matches: the lower wins", {0, 5, 1, 6, 5, 2, 6}, {5, 0, 6}, "x?x", 1},
        {"a partial match at the end is not considered", {0, 0, 1, 2}, {1, 2, 3}, "xxx", -1},
        {"nor one whose tail is all '?'", {0, 0, 1, 2}, {1, 2, 3}, "xx?", -1},
        {"empty image", {}, {1}, "x", -1},
        {"image shorter than the pattern", {1, 2}, {1, 2, 3}, "xxx", -1},
        {"image shorter than an all-'?' pattern", {1, 2}, {0, 0, 0}, "???", -1},
        {"image exactly the pattern", {1, 2, 3}, {1, 2, 3}, "xxx", 0},
    };
    for (const PatternCase& c : cases) EXPECT_EQ(Search(c.image, c.pattern, c.mask), c.expected) << c.what;
}

TEST(FindBytePattern, EachRoutinePatternMatchesItsOwnFormWithAnyDisplacementsAndNotTheOther) {
    struct Form {
        const BytePattern* pattern;
        const char* mask;
        std::size_t length;
    };
    // The masks and lengths are written out again here, so that a change to either pattern has to
    // be made in both places. Each has three gaps of four '?': 8+4+2+4+4+4+8 is 34, and
    // 6+4+2+4+4+4+7 is 31.
    const Form forms[] = {
        {&kServerRoutineFramed, "xxxxxxxx????xx????xxxx????xxxxxxxx", 34},
        {&kServerRoutinePlain, "xxxxxx????xx????xxxx????xxxxxxx", 31},
    };
    for (const Form& form : forms) {
        // An ASSERT, because the loops below read that many bytes and mask characters from each
        // pattern.
        ASSERT_EQ(form.pattern->length, form.length);
        EXPECT_STREQ(form.pattern->mask, form.mask);
    }
    for (std::size_t own = 0; own < 2; ++own) {
        const BytePattern& pattern = *forms[own].pattern;
        // The routine behind some leading code, with displacements filled in.
        Bytes image(5 + pattern.length, 0x90);
        // Each '?' position gets a value of its own, 0xA0 plus its index: the framed form's first
        // gap, at index 8, starts with 0xA8. The highest '?' index is 25, so the sum stays within
        // a byte.
        for (std::size_t i = 0; i < pattern.length; ++i)
            image[5 + i] = pattern.mask[i] == '?' ? static_cast<unsigned char>(0xA0 + i) : pattern.bytes[i];
        const Bytes ownBytes(pattern.bytes, pattern.bytes + pattern.length);
        EXPECT_EQ(Search(image, ownBytes, pattern.mask), 5) << "form " << own;
        // The other form does fit by size, so -1 comes from the bytes and not from a lack of room:
        // the framed image of 39 bytes leaves the 31-byte pattern nine places to start, and the
        // plain image of 36 leaves the 34-byte one three.
        const BytePattern& other = *forms[1 - own].pattern;
        const Bytes otherBytes(other.bytes, other.bytes + other.length);
        EXPECT_EQ(Search(image, otherBytes, other.mask), -1) << "form " << own;
    }
}

// A PE image header: the signature's offset at 0x3C, the signature there, and
// the image size 0x50 bytes after it.
Bytes PeHeader(std::uint32_t signatureOffset, const char signature[4], std::uint32_t imageSize, std::size_t total) {
    // Fields that reach past `total` are cut off byte by byte instead of refused, which lets the
    // cases build truncated headers.
    Bytes bytes(total, 0);
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            if (at + i < total) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put32(0x3C, signatureOffset);
    for (std::size_t i = 0; i < 4; ++i)
        if (signatureOffset + i < total) bytes[signatureOffset + i] = static_cast<unsigned char>(signature[i]);
    // This sum is taken in 32 bits. For the offset 0xFFFFFFF0 it wraps to 0x40, so that row has a
    // size inside its range but no signature anywhere.
    put32(signatureOffset + 0x50, imageSize);
    return bytes;
}

TEST(PeImageSize, ReadsTheImageSizeOnlyBehindAValidSignatureWithinTheRange) {
    struct Case {
        const char* what;
        Bytes header;
        bool valid;
        std::uint32_t size;
    };
    const char pe[4] = {'P', 'E', 0, 0};
    const char ne[4] = {'N', 'E', 0, 0};
    const char peOne[4] = {'P', 'E', 0, 1};
    // With the signature at 0x40 the size field takes bytes 0x90 to 0x93, so a total of 0x94 is
    // the least that holds it and 0x93 loses its last byte. Likewise the offset field ends at
    // 0x3F, which a range of 0x3F bytes does not include.
    const Case cases[] = {
        {"signature right after the offset field", PeHeader(0x40, pe, 0x123000, 0x94), true, 0x123000},
        {"signature further in", PeHeader(0x80, pe, 0x4000, 0x200), true, 0x4000},
        {"another signature", PeHeader(0x40, ne, 0x4000, 0x94), false, 0},
        {"signature without its two zero bytes", PeHeader(0x40, peOne, 0x4000, 0x94), false, 0},
        {"size field cut off by the range's end", PeHeader(0x40, pe, 0x4000, 0x93), false, 0},
        {"signature offset past the range", PeHeader(0x1000, pe, 0x4000, 0x100), false, 0},
        {"signature offset near the top of the 32-bit range", PeHeader(0xFFFFFFF0u, pe, 0x4000, 0x100), false, 0},
        {"range ending inside the offset field", Bytes(0x3F, 0), false, 0},
        {"empty range", Bytes(), false, 0},
    };
    for (const Case& c : cases) {
        // A value no case expects, so that the check below also shows that a refused header leaves
        // the caller's variable as it was.
        std::uint32_t size = 0xDEADBEEF;
        const Bytes exact = c.header;
        EXPECT_EQ(PeImageSize(exact.data(), exact.size(), &size), c.valid) << c.what;
        EXPECT_EQ(size, c.valid ? c.size : 0xDEADBEEF) << c.what;
    }
}

// Ranges are half open: the address just past a segment's last byte is not covered, and a count of
// 0 covers nothing.
bool Covers(const ImageRange* ranges, std::size_t count, const void* address) {
    const auto* at = static_cast<const unsigned char*>(address);
    for (std::size_t i = 0; i < count; ++i)
        if (at >= ranges[i].start && at < ranges[i].start + ranges[i].size) return true;
    return false;
}

int g_someData = 1;

TEST(FindCodeRanges, GivesTheCodeSegmentsOfTheLoadedObjectHoldingAnAddressAndNothingElsewhere) {
    int onTheStack = 0;
    const Bytes onTheHeap(16);
    struct Case {
        const char* what;
        const void* address;
        bool found;
        bool covered;  // the address lies in one of the segments given
    };
    const Case cases[] = {
        {"a function of this program", reinterpret_cast<const void*>(&FindBytePattern), true, true},
        {"a function of the C library", reinterpret_cast<const void*>(&std::memcmp), true, true},
        {"data of this program: its code segments, which do not hold the data", &g_someData, true, false},
        {"the stack", &onTheStack, false, false},
        {"the heap", onTheHeap.data(), false, false},
        {"null", nullptr, false, false},
    };
    for (const Case& c : cases) {
        ImageRange ranges[16];
        const std::size_t count = FindCodeRanges(c.address, ranges, 16);
        EXPECT_EQ(count > 0, c.found) << c.what;
        EXPECT_EQ(Covers(ranges, count, c.address), c.covered) << c.what;
        // Strictly rising starts also rule out a segment given twice. With no range or a single
        // one there is nothing to compare.
        for (std::size_t i = 1; i < count; ++i) EXPECT_LT(ranges[i - 1].start, ranges[i].start) << c.what;
    }
}

}  // namespace
