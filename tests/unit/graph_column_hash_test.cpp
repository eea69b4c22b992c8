// The spatial tables' hash: runs of neighbouring grid columns, negative ones
// included, spread evenly over a power-of-two table's low bits, and nearby
// positions differ in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "graph/column_hash.h"

namespace {

TEST(ColumnHash, SpreadsABlockOfColumnsOverTheLowBits) {
    struct Case {
        int64_t x0, y0;
        int side;
        int tableBits;
    };
    // A block of columns around the origin, one far out, and a thin row.
    const Case cases[] = {{-128, -128, 256, 14}, {1 << 20, -(1 << 22), 128, 12}, {-5000, 7, 64, 8}};
    for (const Case& c : cases) {
        const std::size_t size = std::size_t{1} << c.tableBits;
        std::vector<int> load(size, 0);
        std::set<uint64_t> distinct;
        for (int i = 0; i < c.side; ++i)
            for (int j = 0; j < c.side; ++j) {
                const uint64_t h = HashColumn(static_cast<uint64_t>(c.x0 + i), static_cast<uint64_t>(c.y0 + j));
                ++load[h & (size - 1)];
                distinct.insert(h);
            }
        const double mean = static_cast<double>(c.side) * c.side / static_cast<double>(size);
        const int worst = *std::max_element(load.begin(), load.end());
        EXPECT_EQ(distinct.size(), static_cast<std::size_t>(c.side) * c.side) << "no two columns alike";
        // A random hash would put about mean + 4 sqrt(mean) + 4 into the fullest bucket.
        EXPECT_LE(worst, mean + 4 * std::sqrt(mean) + 4) << "block at " << c.x0 << "," << c.y0;
    }
}

TEST(ColumnHash, PositionsOneGridStepApartDifferInTheLowBits) {
    auto bits = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return b;
    };
    std::set<uint64_t> whole;
    std::vector<int> load(4096, 0);
    for (int i = -50; i < 50; ++i)
        for (int k = 0; k < 4; ++k) {
            const uint64_t h = HashPosition(bits(32.0f * i), bits(16.0f), bits(8.0f * k));
            whole.insert(h);
            ++load[h & 0xFFF];
        }
    EXPECT_EQ(whole.size(), 400u) << "no two positions alike";
    // 400 keys in 4096 buckets: a random hash puts at most 3 or 4 into one.
    EXPECT_LE(*std::max_element(load.begin(), load.end()), 4);
}

}  // namespace
