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
    /// One-way drops and jumps (Nav::maxDrop, Nav::maxJump) [wu].
    float maxDrop = 30.0f;
    float maxJump = 0.0f;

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
    /// A drop or a jump: link from the node to the ground's only, not back.
    bool oneWay = false;
};

/// Probes the ground one grid step away, tests the passage (a clear line
/// between the two points lifted by connectOffset), the rise (at most grid
/// size + 0.1), the drop (at most 30) and the slope all along (ground normal
/// z at least 0.65 at every sample). `direction` must be 0..7.
///
/// Beyond those limits, a drop of at most `maxDrop` or a rise of at most
/// `maxJump` makes a one-way step when a player could take it (see
/// OneWayPassage): the passage line is not traced for such a step, and the
/// one slope sample is the ground reached.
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
    bool oneWay = false;    ///< a drop or a jump (StepOutcome::oneWay)
};
StepPlan BeginStep(const TraceSettings& settings, const Vector& from, int direction);
/// True when slope samples first .. end - 1 (counted from 0) of `plan` all
/// stand on ground whose normal z is at least 0.65.
bool SlopeSamplesWalkable(const TraceSettings& settings, const StepPlan& plan, int32_t first, int32_t end);
/// The outcome of a viable plan once its samples are known.
StepOutcome FinishStep(const StepPlan& plan, bool slopeWalkable);
/// The player box the one-way steps are traced with, feet-relative, and how
/// far above the ground it is swept (a step's height, so that a lip or a
/// bump of the floor does not stop it).
constexpr float kPlayerHalfWidth = 15.0f;
constexpr float kPlayerHeight = 56.0f;
constexpr float kPlayerSweepLift = 18.0f;
/// Whether a player can take the one-way step from `from` to `ground`: for a
/// drop (ground lower) the box sweeps clear from above `from` across to
/// above `ground` at the upper height, then down; for a jump (ground higher)
/// up from above `from` to the upper height, then across. Lifted by
/// kPlayerSweepLift at both ends; start in solid counts as blocked.
bool OneWayPassage(const TraceSettings& settings, const Vector& from, const Vector& ground);
/// Number of slope samples a step of grid size `grid` (> 0) takes: one every
/// 2 wu short of the grid size, then the candidate. Sample k (from 1) lies at
/// t = 2k, exact in float up to 2^25, where t + 2 == t would stall the walk;
/// that sample is taken as the last, so there are never more than 2^24.
int32_t SlopeSampleCount(float grid);
