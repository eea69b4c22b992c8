// Byte buffer, ray set-up and record layouts as the engine reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "base/base_host.h"
#include "engine/byte_buffer.h"
#include "engine/growable_array.h"
#include "engine/trace.h"

// Reads keep a position of their own, apart from the append end: with 12 bytes in, the first read
// still starts at byte 0.
TEST(ByteBuffer, StoresLittleEndianValuesAndNothingElse) {
    ByteBuffer buffer;
    EXPECT_EQ(buffer.Size(), 0u);
    buffer.AppendInt32(0x01020304);
    buffer.AppendInt32(-2);
    buffer.AppendFloat32(1.5f);
    // Stops the test on a wrong size, as the comparison below reads 12 bytes from Data().
    ASSERT_EQ(buffer.Size(), 12u);
    // -2 is 0xFFFFFFFE, so 0xFE comes first; 1.5f has the bits 0x3FC00000, stored as 0, 0, 0xC0,
    // 0x3F.
    const uint8_t expected[12] = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0xC0, 0x3F};
    EXPECT_EQ(std::memcmp(buffer.Data(), expected, 12), 0);
    EXPECT_EQ(buffer.ReadInt32(), 0x01020304);
    EXPECT_EQ(buffer.ReadInt32(), -2);
    EXPECT_EQ(buffer.ReadFloat32(), 1.5f);
}

// After the first read 3 of the 7 bytes remain. A read that finds too few consumes nothing but
// marks the buffer exhausted, which only the rewind undoes here.
TEST(ByteBuffer, ReadWithFewerThanFourBytesLeftYieldsZeroForEver) {
    ByteBuffer buffer;
    buffer.AppendInt32(7);
    const uint8_t tail[3] = {1, 2, 3};
    buffer.Put(tail, 3);
    EXPECT_EQ(buffer.ReadInt32(), 7);
    EXPECT_EQ(buffer.ReadInt32(), 0);
    EXPECT_EQ(buffer.ReadPosition(), 4u);  // the position stays
    EXPECT_EQ(buffer.ReadFloat32(), 0.0f);
    buffer.AppendInt32(9);  // even once more bytes arrive, the buffer stays exhausted
    EXPECT_EQ(buffer.ReadInt32(), 0);
    buffer.SeekToStart();
    EXPECT_EQ(buffer.ReadInt32(), 7);
}

TEST(ByteBuffer, TakesItsStorageFromTheEngineAllocatorAndGivesItBack) {
    const AllocatorStats before = GetAllocatorStats();
    {
        ByteBuffer buffer;
        for (int i = 0; i < 1000; ++i) buffer.AppendInt32(i);
        EXPECT_GT(GetAllocatorStats().liveBytes, before.liveBytes);
        buffer.Purge();
        EXPECT_EQ(GetAllocatorStats().liveBlocks, before.liveBlocks);
        // The buffer stays usable after Purge; what this append takes has to be released by the
        // destructor at the end of the scope.
        buffer.AppendInt32(1);
    }
    EXPECT_EQ(GetAllocatorStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(GetAllocatorStats().liveBytes, before.liveBytes);
}

TEST(GrowableArray, KeepsOrderOnRemovalAndFreesItsStorage) {
    const AllocatorStats before = GetAllocatorStats();
    {
        GrowableArray<int> list;
        for (int i = 0; i < 10; ++i) list.AddToTail(i);
        list.Remove(3);
        list.AddToHead(-1);
        const int expected[] = {-1, 0, 1, 2, 4, 5, 6, 7, 8, 9};
        ASSERT_EQ(list.Count(), 10u);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(list[i], expected[i]);
        // The running total is compared, not the live count, because freeing a block and taking a
        // new one would leave the live count unchanged.
        const int64_t allocations = GetAllocatorStats().totalAllocations;
        list.RemoveAll();
        for (int i = 0; i < 10; ++i) list.AddToTail(i);  // capacity kept: no allocation
        EXPECT_EQ(GetAllocatorStats().totalAllocations, allocations);
    }
    EXPECT_EQ(GetAllocatorStats().liveBlocks, before.liveBlocks);
}

TEST(TraceRays, LineRayHasNoExtentsAndIsSweptOnlyWhenItMoves) {
    TraceRayDesc ray;
    InitLineRay(ray, Vector(1, 2, 3), Vector(4, 6, 3));
    EXPECT_EQ(ray.start.AsVector().x, 1);
    EXPECT_EQ(ray.delta.AsVector().x, 3);
    EXPECT_EQ(ray.delta.AsVector().y, 4);
    EXPECT_EQ(ray.extents.AsVector().LengthSqr(), 0);
    EXPECT_EQ(ray.startOffset.AsVector().LengthSqr(), 0);
    EXPECT_EQ(ray.isRay, 1);
    EXPECT_EQ(ray.isSwept, 1);
    // The record is reused on purpose: a zero delta has to overwrite the isSwept of 1 left by the
    // first call.
    InitLineRay(ray, Vector(5, 5, 5), Vector(5, 5, 5));
    EXPECT_EQ(ray.isSwept, 0);
}

// The box's middle is 36 above its origin, so the ray starts at 66 and startOffset -36 leads back
// to 30. Extents are half sizes (16 across, 36 up), and delta stays end minus start, 40 - 30 = 10.
TEST(TraceRays, BoxRayCentresTheBoxAndKeepsTheOffsetBack) {
    TraceRayDesc ray;
    InitBoxRay(ray, Vector(10, 20, 30), Vector(10, 20, 40), Vector(-16, -16, 0), Vector(16, 16, 72));
    EXPECT_EQ(ray.start.z, 66.0f);  // 30 + (0 + 72) / 2
    EXPECT_EQ(ray.startOffset.z, -36.0f);
    EXPECT_EQ(ray.extents.x, 16.0f);
    EXPECT_EQ(ray.extents.z, 36.0f);
    EXPECT_EQ(ray.delta.z, 10.0f);
    EXPECT_EQ(ray.isRay, 0);
    EXPECT_EQ(ray.isSwept, 1);
}

TEST(TraceRays, BoxWithEqualCornersTracesAsALine) {
    struct Case {
        Vector mins, maxs;
        uint8_t isRay;
    };
    // The first box lies away from the origin: only the distance between the corners decides
    // isRay, not where they are.
    const Case cases[] = {
        {Vector(3, 3, 3), Vector(3, 3, 3), 1},
        {Vector(0, 0, 0), Vector(0.001f, 0.001f, 0.001f), 1},  // squared half-size 7.5e-7 < 1e-6
        {Vector(0, 0, 0), Vector(0.002f, 0.002f, 0.002f), 0},  // 3e-6
    };
    for (const Case& c : cases) {
        TraceRayDesc ray;
        InitBoxRay(ray, Vector(0, 0, 0), Vector(0, 0, 0), c.mins, c.maxs);
        EXPECT_EQ(ray.isRay, c.isRay);
        EXPECT_EQ(ray.isSwept, 0);
    }
}

TEST(Records, LayoutsAreTheEngineOnes) {
    EXPECT_EQ(offsetof(TraceRayDesc, isSwept), 65u);
    EXPECT_EQ(offsetof(TraceResult, startSolid), 55u);
    EXPECT_EQ(offsetof(PoolStartParams, flags), 272u);
    // A startSolid at offset 55 needs at least 56 bytes; only a lower bound is checked, so padding
    // after it is allowed.
    EXPECT_GE(sizeof(TraceResult), 56u);
}
