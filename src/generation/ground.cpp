#include "generation/ground.h"

#include <cmath>

#include "engine/trace.h"
#include "graph/nav.h"

namespace {

constexpr float kProbeDepth = 9999.9f;       // [wu] below the point
constexpr float kFirstProbeRise = 1.0f;      // [wu]
constexpr float kProbeRiseStep = 10.0f;      // [wu]
constexpr float kProbeRiseLimit = 100.0f;    // [wu]
constexpr int kMaxGroundRecords = 16;
constexpr float kFlatNormalBound = 0.01f;
constexpr double kStandingRoom = 72.0;       // [wu] of room a surface needs above it
constexpr float kStepUpSlack = 0.1f;         // [wu] above one grid size
constexpr float kMaxDrop = 30.0f;            // [wu]
constexpr double kMinGroundNormalZ = 0.65;   // steeper ground is not walkable
constexpr float kSlopeSampleStep = 2.0f;     // [wu]

bool SameBits(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool TraceSettings::operator==(const TraceSettings& other) const {
    return context == other.context && mask == other.mask && gridSize == other.gridSize &&
           SameBits(connectOffset.x, other.connectOffset.x) && SameBits(connectOffset.y, other.connectOffset.y) &&
           SameBits(connectOffset.z, other.connectOffset.z);
}

TraceSettings CurrentTraceSettings(const Nav* nav) {
    TraceSettings settings;
    settings.context = nav->traceContext;
    settings.mask = static_cast<uint32_t>(nav->mask);
    settings.gridSize = nav->gridSize;
    settings.connectOffset = nav->connectOffset;
    return settings;
}

bool FindGround(const TraceSettings& settings, const Vector& point, float* outHeight, Vector* outNormal) {
    struct Record {
        float height;
        Vector normal;
    };
    Record records[kMaxGroundRecords];
    int count = 0;
    const Vector end(point.x, point.y, point.z - kProbeDepth);
    for (float rise = kFirstProbeRise; rise < kProbeRiseLimit && count < kMaxGroundRecords;
         rise += kProbeRiseStep) {
        TraceRayDesc ray;
        InitLineRay(ray, Vector(point.x, point.y, point.z + rise), end);
        TraceResult result;
        CastTrace(*settings.context, ray, settings.mask, &result);
        if (result.startSolid) continue;
        const float height = result.endPos.z;
        if (count > 0 && !(height > records[count - 1].height)) continue;
        Vector normal = result.normal;
        if (std::fabs(normal.x) < kFlatNormalBound && std::fabs(normal.y) < kFlatNormalBound &&
            std::fabs(normal.z) < kFlatNormalBound)
            normal = Vector(0, 0, 1);
        records[count++] = {height, normal};
    }
    if (count == 0) return false;
    int chosen = count - 1;
    for (int i = 0; i + 1 < count; ++i) {
        if (static_cast<double>(records[i + 1].height) - static_cast<double>(records[i].height) >= kStandingRoom) {
            chosen = i;
            break;
        }
    }
    *outHeight = records[chosen].height;
    if (outNormal) *outNormal = records[chosen].normal;
    return true;
}

bool FindGround(const Nav* nav, const Vector& point, float* outHeight, Vector* outNormal) {
    return FindGround(CurrentTraceSettings(nav), point, outHeight, outNormal);
}

StepOutcome EvaluateStep(const TraceSettings& settings, const Vector& from, int direction) {
    StepOutcome outcome;
    const float grid = static_cast<float>(settings.gridSize);
    Vector candidate = from;
    if (kDirectionStepX[direction] > 0) candidate.x += grid;
    if (kDirectionStepX[direction] < 0) candidate.x -= grid;
    if (kDirectionStepY[direction] > 0) candidate.y += grid;
    if (kDirectionStepY[direction] < 0) candidate.y -= grid;

    float height = 0.0f;
    Vector groundNormal;
    if (!FindGround(settings, candidate, &height, &groundNormal)) return outcome;
    const Vector ground(candidate.x, candidate.y, height);

    TraceRayDesc ray;
    InitLineRay(ray, from + settings.connectOffset, ground + settings.connectOffset);
    TraceResult passage;
    CastTrace(*settings.context, ray, settings.mask, &passage);
    if (passage.fraction != 1.0f || passage.startSolid) return outcome;

    const float rise = ground.z - from.z;
    if (rise > grid + kStepUpSlack) return outcome;
    const float drop = from.z - ground.z;
    if (drop > kMaxDrop) return outcome;

    // Walk the slope: samples every 2 wu along the step, the last one on the
    // candidate itself. A grid size beyond float's reach of t + 2 would stall
    // the walk, so the sample that can no longer advance is taken as the last.
    const Vector delta = ground - from;
    for (float t = kSlopeSampleStep;; t += kSlopeSampleStep) {
        const bool last = t >= grid || t + kSlopeSampleStep == t;
        const Vector sample = last ? ground : from + delta * (t / grid);
        float sampleHeight = 0.0f;
        Vector sampleNormal;
        if (!FindGround(settings, sample, &sampleHeight, &sampleNormal)) return outcome;
        if (static_cast<double>(sampleNormal.z) < kMinGroundNormalZ) return outcome;
        if (last) break;
    }
    outcome.accepted = true;
    outcome.ground = ground;
    outcome.normal = groundNormal;
    return outcome;
}
