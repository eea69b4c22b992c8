// libFuzzer target for the map loader: any byte string either loads as a
// world that then traces, or is refused with a message naming the input.
// Build and run with fuzz/run-bsp-fuzz (`make fuzz`).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collision.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    qmcol::World world;
    std::string error;
    if (!world.LoadFromMemory(data, size, "fuzz.bsp", &error)) {
        if (error.rfind("fuzz.bsp: ", 0) != 0) std::abort();  // every refusal names the input
        if (world.BrushCount() != 0 || !world.MapEntities().empty()) std::abort();
        return 0;
    }
    // A loaded world must trace: a probe, a segment and a box through it.
    qmcol::Vec3 lo, hi;
    if (!world.Bounds(&lo, &hi)) return 0;
    const qmcol::Vec3 mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    qmcol::TraceQuery q;
    q.mask = qmcol::CONTENTS_SOLID | qmcol::CONTENTS_PLAYERCLIP;
    q.start = {mid.x, mid.y, hi.z + 10};
    q.end = {mid.x, mid.y, lo.z - 10};
    qmcol::TraceHit fast, slow;
    world.Trace(q, nullptr, nullptr, &fast);
    world.TraceReference(q, nullptr, nullptr, &slow);
    if (fast.fraction != slow.fraction || fast.startSolid != slow.startSolid) std::abort();
    q.start = lo;
    q.end = hi;
    q.mins = {-16, -16, 0};
    q.maxs = {16, 16, 72};
    world.Trace(q, nullptr, nullptr, &fast);
    world.TraceReference(q, nullptr, nullptr, &slow);
    if (fast.fraction != slow.fraction || fast.allSolid != slow.allSolid) std::abort();
    return 0;
}
