#include "generation/ground.h"

#include <algorithm>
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
           SameBits(connectOffset.z, other.connectOffset.z) && SameBits(maxDrop, other.maxDrop) &&
           SameBits(maxJump, other.maxJump);
}

TraceSettings CurrentTraceSettings(const Nav* nav) {
    TraceSettings settings;
    settings.context = nav->traceContext;
    settings.mask = static_cast<uint32_t>(nav->mask);
    settings.gridSize = nav->gridSize;
    settings.connectOffset = nav->connectOffset;
    settings.maxDrop = nav->maxDrop;
    settings.maxJump = nav->maxJump;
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

StepPlan BeginStep(const TraceSettings& settings, const Vector& from, int direction) {
    StepPlan plan;
    const float grid = static_cast<float>(settings.gridSize);
    Vector candidate = from;
    if (kDirectionStepX[direction] > 0) candidate.x += grid;
    if (kDirectionStepX[direction] < 0) candidate.x -= grid;
    if (kDirectionStepY[direction] > 0) candidate.y += grid;
    if (kDirectionStepY[direction] < 0) candidate.y -= grid;

    float height = 0.0f;
    Vector groundNormal;
    if (!FindGround(settings, candidate, &height, &groundNormal)) return plan;
    const Vector ground(candidate.x, candidate.y, height);

    const float rise = ground.z - from.z;
    const float drop = from.z - ground.z;
    // Beyond what a walker takes, a drop or a jump a player can make links
    // one way; its way is traced with the player box instead of the line.
    // Only ever with the settings raised: otherwise these tests never hold.
    // A probe that met no ground ends at its full depth: no drop into that.
    const bool dropStep = drop > kMaxDrop && drop <= settings.maxDrop && drop < kProbeDepth - kFirstProbeRise;
    const bool jumpStep = rise > grid + kStepUpSlack && rise <= settings.maxJump;
    if (dropStep || jumpStep) {
        if (!OneWayPassage(settings, from, ground)) return plan;
        plan.viable = true;
        plan.oneWay = true;
        plan.from = from;
        plan.ground = ground;
        plan.normal = groundNormal;
        plan.grid = grid;
        plan.samples = 1;  // the landing alone: nothing is walked on the way
        return plan;
    }

    TraceRayDesc ray;
    InitLineRay(ray, from + settings.connectOffset, ground + settings.connectOffset);
    TraceResult passage;
    CastTrace(*settings.context, ray, settings.mask, &passage);
    if (passage.fraction != 1.0f || passage.startSolid) return plan;

    if (rise > grid + kStepUpSlack) return plan;
    if (drop > kMaxDrop) return plan;

    plan.viable = true;
    plan.from = from;
    plan.ground = ground;
    plan.normal = groundNormal;
    plan.grid = grid;
    plan.samples = SlopeSampleCount(grid);
    return plan;
}

namespace {

bool BoxSweepClear(const TraceSettings& settings, const Vector& start, const Vector& end) {
    const Vector mins(-kPlayerHalfWidth, -kPlayerHalfWidth, 0.0f);
    const Vector maxs(kPlayerHalfWidth, kPlayerHalfWidth, kPlayerHeight);
    TraceRayDesc ray;
    InitBoxRay(ray, start, end, mins, maxs);
    TraceResult result{};
    CastTrace(*settings.context, ray, settings.mask, &result);
    return !(result.fraction < 1.0f) && !result.startSolid && !result.allSolid;
}

}  // namespace

bool OneWayPassage(const TraceSettings& settings, const Vector& from, const Vector& ground) {
    const float top = std::max(from.z, ground.z) + kPlayerSweepLift;
    const Vector start(from.x, from.y, from.z + kPlayerSweepLift);
    const Vector end(ground.x, ground.y, ground.z + kPlayerSweepLift);
    // The corner of the path: above the landing for a drop (walk off, then
    // fall), above the take-off for a jump (jump, then move across).
    const Vector corner = ground.z < from.z ? Vector(ground.x, ground.y, top) : Vector(from.x, from.y, top);
    return BoxSweepClear(settings, start, corner) && BoxSweepClear(settings, corner, end);
}

int32_t SlopeSampleCount(float grid) {
    // Up to 2^25 every even t is a float, so the walk's t += 2 counts 2, 4, ...
    // exactly; at 2^25 adding 2 rounds back to t.
    constexpr int32_t kStallSample = int32_t{1} << 24;
    if (!(grid > kSlopeSampleStep)) return 1;
    const double toGrid = std::ceil(static_cast<double>(grid) / kSlopeSampleStep);
    return toGrid >= kStallSample ? kStallSample : static_cast<int32_t>(toGrid);
}

bool SlopeSamplesWalkable(const TraceSettings& settings, const StepPlan& plan, int32_t first, int32_t end) {
    const Vector delta = plan.ground - plan.from;
    for (int32_t i = first; i < end; ++i) {
        // Sample i + 1 of the walk, at t = 2 (i + 1); the last on the candidate.
        const bool last = i + 1 == plan.samples;
        const float t = static_cast<float>(2 * (static_cast<int64_t>(i) + 1));
        const Vector sample = last ? plan.ground : plan.from + delta * (t / plan.grid);
        float sampleHeight = 0.0f;
        Vector sampleNormal;
        if (!FindGround(settings, sample, &sampleHeight, &sampleNormal)) return false;
        if (static_cast<double>(sampleNormal.z) < kMinGroundNormalZ) return false;
    }
    return true;
}

StepOutcome FinishStep(const StepPlan& plan, bool slopeWalkable) {
    StepOutcome outcome;
    if (!plan.viable || !slopeWalkable) return outcome;
    outcome.accepted = true;
    outcome.ground = plan.ground;
    outcome.normal = plan.normal;
    outcome.oneWay = plan.oneWay;
    return outcome;
}

StepOutcome EvaluateStep(const TraceSettings& settings, const Vector& from, int direction) {
    const StepPlan plan = BeginStep(settings, from, direction);
    if (!plan.viable) return StepOutcome{};
    return FinishStep(plan, SlopeSamplesWalkable(settings, plan, 0, plan.samples));
}
