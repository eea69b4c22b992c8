// The ground probe and the trace-only half of a generation step.
//
// Everything here depends only on a position, a direction and the trace
// settings of a Nav (never on which nodes exist), which is what lets a
// generation run trace directions ahead of time on other threads.
#pragma once

#include <cstdint>

#include "engine/services.h"
#include "engine/vector.h"

struct Nav;

/// The settings of a Nav that the traces of a generation step read. Two steps
/// with equal settings, position and direction cast the same traces.
struct TraceSettings {
    const TraceContext* context = nullptr;
    uint32_t mask = 0;
    int32_t gridSize = 0;  // [wu]
    Vector connectOffset;

    bool operator==(const TraceSettings& other) const;
};

/// The current trace settings of `nav`.
TraceSettings CurrentTraceSettings(const Nav* nav);

/// Looks for walkable ground below `point` with a ladder of ten downward
/// probes starting 1, 11, ..., 91 wu above it; of the distinct surfaces they
/// land on it chooses the lowest one with 72 wu or more of room above it, else
/// the highest. False (outputs untouched) when every probe starts in solid.
bool FindGround(const TraceSettings& settings, const Vector& point, float* outHeight, Vector* outNormal);
bool FindGround(const Nav* nav, const Vector& point, float* outHeight, Vector* outNormal);

/// What the traces say about stepping from `from` one grid step in `direction`.
struct StepOutcome {
    bool accepted = false;
    Vector ground;  ///< the candidate point on the ground (valid when accepted)
    Vector normal;  ///< the ground normal there (valid when accepted)
};

/// Probes the ground one grid step away, tests the passage (a clear line
/// between the two points lifted by connectOffset), the rise (at most grid
/// size + 0.1), the drop (at most 30) and the slope all along (ground normal
/// z at least 0.65 at every sample). `direction` must be 0..7.
StepOutcome EvaluateStep(const TraceSettings& settings, const Vector& from, int direction);

/// A step in two halves, so that the slope samples of one step can be shared
/// out among threads: BeginStep probes the candidate and tests passage, rise
/// and drop; the step is then accepted exactly when every slope sample stands
/// on walkable ground, whatever order the samples are tested in.
struct StepPlan {
    bool viable = false;    ///< passed the first half; the slope samples decide
    Vector from;
    Vector ground;          ///< as in StepOutcome
    Vector normal;
    float grid = 0.0f;      ///< the grid size as the step reads it [wu]
    int32_t samples = 0;    ///< slope samples; the last stands on the candidate
};
StepPlan BeginStep(const TraceSettings& settings, const Vector& from, int direction);
/// True when slope samples first .. end - 1 (counted from 0) of `plan` all
/// stand on ground whose normal z is at least 0.65.
bool SlopeSamplesWalkable(const TraceSettings& settings, const StepPlan& plan, int32_t first, int32_t end);
/// The outcome of a viable plan once its samples are known.
StepOutcome FinishStep(const StepPlan& plan, bool slopeWalkable);
/// Number of slope samples a step of grid size `grid` (> 0) takes: one every
/// 2 wu short of the grid size, then the candidate. Sample k (from 1) lies at
/// t = 2k, exact in float up to 2^25, where t + 2 == t would stall the walk;
/// that sample is taken as the last, so there are never more than 2^24.
int32_t SlopeSampleCount(float grid);
