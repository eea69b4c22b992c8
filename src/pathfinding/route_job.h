// The part of a queued route that the job record carries: the request as
// copied when the route was asked for, and the result the worker fills.
#pragma once

#include "pathfinding/route.h"

struct RouteJob {
    RouteRequest request;
    RouteResult result;
};

/// Frees a route job; null is ignored.
void FreeRouteJob(RouteJob* route);
