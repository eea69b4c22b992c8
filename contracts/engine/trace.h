// The records exchanged with the engine trace service, with the byte layouts
// the engine reads and writes, and the two ways the module sets up a ray.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/vector.h"

/// A vector padded to 16 bytes, as the engine stores ray fields.
struct alignas(16) PaddedVector {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float unused = 0.0f;  // never written by the module, never read by the engine

    PaddedVector& operator=(const Vector& v) {
        x = v.x;
        y = v.y;
        z = v.z;
        return *this;
    }
    Vector AsVector() const { return {x, y, z}; }
};

/// The ray handed to CastRay. Always filled through InitLineRay/InitBoxRay.
struct TraceRayDesc {
    PaddedVector start;        ///< box centre at the start [wu]
    PaddedVector delta;        ///< end minus start [wu]
    PaddedVector startOffset;  ///< add to start to get the caller's start point back
    PaddedVector extents;      ///< half the box size per axis [wu]
    uint8_t isRay;             ///< 1 for a line (or a box too small to count)
    uint8_t isSwept;           ///< 1 when delta is not zero
};
static_assert(offsetof(TraceRayDesc, start) == 0);
static_assert(offsetof(TraceRayDesc, delta) == 16);
static_assert(offsetof(TraceRayDesc, startOffset) == 32);
static_assert(offsetof(TraceRayDesc, extents) == 48);
static_assert(offsetof(TraceRayDesc, isRay) == 64);
static_assert(offsetof(TraceRayDesc, isSwept) == 65);

/// What CastRay fills in. The module reads endPos, normal, fraction,
/// allSolid and startSolid; the rest is the trace service's own.
struct TraceResult {
    float startPos[3];        ///< where the trace began (box centre)
    Vector endPos;            ///< start + fraction * delta
    Vector normal;            ///< normal of the surface hit; zero when nothing was hit
    float planeDist;          ///< distance of the hit plane from the origin
    uint8_t planeType;
    uint8_t planeSignBits;
    uint8_t pad0[2];
    float fraction;           ///< share of delta travelled; exactly 1.0 when clear
    int32_t contents;         ///< contents of what was hit
    uint16_t dispFlags;
    uint8_t allSolid;         ///< the whole trace lies inside solid
    uint8_t startSolid;       ///< the start lies inside solid
    float fractionLeftSolid;  ///< when start-solid: where the trace left the solid
    int32_t hitEntity;        ///< index of the entity hit, -1 for the world or none
    int32_t reserved[4];
};
static_assert(offsetof(TraceResult, endPos) == 12);
static_assert(offsetof(TraceResult, normal) == 24);
static_assert(offsetof(TraceResult, fraction) == 44);
static_assert(offsetof(TraceResult, allSolid) == 54);
static_assert(offsetof(TraceResult, startSolid) == 55);

/// Sets `ray` up as a line from `start` to `end`.
inline void InitLineRay(TraceRayDesc& ray, const Vector& start, const Vector& end) {
    const Vector delta = end - start;
    ray.start = start;
    ray.delta = delta;
    ray.extents = Vector(0, 0, 0);
    ray.startOffset = Vector(0, 0, 0);
    ray.isRay = 1;
    const float lengthSqr = delta.LengthSqr();
    ray.isSwept = lengthSqr != 0.0f ? 1 : 0;
}

/// Sets `ray` up as the box [mins, maxs] (relative to the moving point) swept
/// from `start` to `end`. A box whose squared half-size is below 1e-6 traces
/// as a line.
inline void InitBoxRay(TraceRayDesc& ray, const Vector& start, const Vector& end, const Vector& mins,
                       const Vector& maxs) {
    const Vector delta = end - start;
    ray.delta = delta;
    const float lengthSqr = delta.LengthSqr();
    ray.isSwept = lengthSqr != 0.0f ? 1 : 0;
    const Vector extents = (maxs - mins) * 0.5f;
    ray.extents = extents;
    const float extentSqr = extents.LengthSqr();
    ray.isRay = extentSqr < 1e-6f ? 1 : 0;
    const Vector offset = (mins + maxs) * 0.5f;
    ray.start = start + offset;
    ray.startOffset = offset * -1.0f;
}
