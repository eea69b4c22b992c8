#pragma once

#include "engine/interfaces.h"

/// The module's trace filter: every entity may be hit unless its collision
/// group is COLLISION_GROUP_NONBLOCKING (engine/interfaces.h), which the
/// engine uses for entities that must not block the walkers this module
/// plans for. Holds no state, so one instance serves
/// every thread.
class GMOD_TraceFilter final : public CTraceFilter {
public:
    explicit GMOD_TraceFilter(IEngineTrace* engineTrace) : engineTrace_(engineTrace) {}
    bool DecideHit(IHandleEntity* entity, int contentsMask) override;

private:
    IEngineTrace* engineTrace_;  // asked for the entity's collision interface; never changes
};
