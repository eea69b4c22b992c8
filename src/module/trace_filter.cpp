/*
 * Decides trace hits by collision group; an entity without a collision interface counts as hit.
 */
#include "module/trace_filter.h"

bool GMOD_TraceFilter::DecideHit(IHandleEntity* entity, int /*contentsMask*/) {
    ICollideable* collideable = engineTrace_->GetCollideable(entity);
    if (!collideable) return true;
    return CollisionGroupBlocks(collideable->GetCollisionGroup());
}
