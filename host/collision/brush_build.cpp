// Brush building: from half-spaces to a brush record with bounds and bevels.
//
// Each plane's face is found by clipping a huge square on the plane by every
// other plane (in double precision). The faces give the corners, the corners
// give the bounds and tell empty and unbounded brushes apart. A swept box hits
// a brush where the box-expanded solid is; clipping against the brush's own
// planes pushed out by the box gets that solid right only if the brush also
// carries every plane of the expanded shape: its axis-aligned bounds planes
// and the "edge bevels" (cross products of its edges with the axes that
// support the brush). Without them a box passing near a slanted edge is
// stopped in thin air. Maps compiled for Quake 3 mostly carry these already;
// duplicates are recognised and not added twice.
//
// Patch facets are flat polygons with no volume, so they are not clipped
// out of half-spaces: BuildFacet makes their planes straight from the
// corners, with the same bounds planes and bevels a brush gets.
#include <algorithm>
#include <cmath>
#include <limits>

#include "collision_local.h"

namespace qmcol::detail {
namespace {

using V3 = DVec3;
V3 Normal(const PlaneD& p) { return {p.nx, p.ny, p.nz}; }

// Points closer than this (wu) to a clipping plane count as on it.
constexpr double kOnEpsilon = 1e-5;
// A brush thinner than this (wu) in some face direction has no volume.
constexpr double kMinThickness = 1e-3;
// Bevel candidates: a plane supports the brush when no corner lies further
// than this (wu) in front of it.
constexpr double kSupportEpsilon = 0.01;
// Quake 3 brushes have at most a few dozen sides; the face search is
// quadratic in the side count, so an absurd count is refused, not ground on.
constexpr std::size_t kMaxBrushPlanes = 256;
// A facet smaller than this (wu^2) is a sliver left where a patch pinches to
// a point: nothing can hit it that its neighbours do not stop first.
constexpr double kMinFacetArea = 1e-3;

using Winding = std::vector<V3>;

Winding BaseWinding(const PlaneD& plane) {
    const V3 n = Normal(plane);
    V3 up = std::fabs(n.z) >= std::fabs(n.x) && std::fabs(n.z) >= std::fabs(n.y) ? V3{1, 0, 0} : V3{0, 0, 1};
    up = up - n * Dot(up, n);
    up = up * (1.0 / Length(up));
    const V3 right = Cross(up, n);
    const V3 origin = n * plane.dist;
    const double size = kMaxBrushCoordinate * 4.0;
    return {origin - right * size + up * size, origin + right * size + up * size,
            origin + right * size - up * size, origin - right * size - up * size};
}

// Keeps the part of `w` behind `plane` (normal . p <= dist).
void ClipWinding(const PlaneD& plane, Winding* w, Winding* scratch) {
    const V3 n = Normal(plane);
    const std::size_t count = w->size();
    double dists[kMaxBrushPlanes * 2 + 8];
    bool anyFront = false, anyBack = false;
    if (count > kMaxBrushPlanes * 2 + 4) {
        w->clear();  // cannot happen: each clip adds at most one point
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        dists[i] = Dot((*w)[i], n) - plane.dist;
        if (dists[i] > kOnEpsilon) anyFront = true;
        if (dists[i] < -kOnEpsilon) anyBack = true;
    }
    if (!anyFront) return;
    if (!anyBack) {
        w->clear();
        return;
    }
    scratch->clear();
    for (std::size_t i = 0; i < count; ++i) {
        const V3& p = (*w)[i];
        const V3& q = (*w)[(i + 1) % count];
        const double dp = dists[i], dq = dists[(i + 1) % count];
        if (dp <= kOnEpsilon) scratch->push_back(p);
        const bool crosses = (dp > kOnEpsilon && dq < -kOnEpsilon) || (dp < -kOnEpsilon && dq > kOnEpsilon);
        if (crosses) {
            const double t = dp / (dp - dq);
            scratch->push_back(p + (q - p) * t);
        }
    }
    w->swap(*scratch);
}

bool SamePlane(const PlaneD& a, const PlaneD& b) {
    return a.nx * b.nx + a.ny * b.ny + a.nz * b.nz > 1.0 - 1e-9 && std::fabs(a.dist - b.dist) < 1e-4;
}

bool NearlySamePlane(const PlaneD& a, const PlaneD& b) {
    return a.nx * b.nx + a.ny * b.ny + a.nz * b.nz > 0.99999 && std::fabs(a.dist - b.dist) < 0.01;
}

int AxialDirection(const PlaneD& p) {  // 0..5 for +x,-x,+y,-y,+z,-z; -1 otherwise
    const double n[3] = {p.nx, p.ny, p.nz};
    for (int a = 0; a < 3; ++a) {
        if (n[a] > 1.0 - 1e-9) return a * 2;
        if (n[a] < -1.0 + 1e-9) return a * 2 + 1;
    }
    return -1;
}

// Appends the axis-aligned bounds planes of [lo, hi] that `planes` lacks. Only
// an exactly axial plane stands in for one: a plane merely close to it in
// normal and distance tilts away from it across the solid (see BuildFacet).
void AppendMissingBoundsPlanes(const V3& lo, const V3& hi, std::vector<PlaneD>* planes) {
    bool haveAxial[6] = {};
    for (const PlaneD& p : *planes) {
        const int axial = AxialDirection(p);
        if (axial >= 0) haveAxial[axial] = true;
    }
    for (int d = 0; d < 6; ++d) {
        if (haveAxial[d]) continue;
        const int axis = d / 2;
        const double sign = d % 2 == 0 ? 1.0 : -1.0;
        const double bound = d % 2 == 0 ? (axis == 0 ? hi.x : axis == 1 ? hi.y : hi.z)
                                         : -(axis == 0 ? lo.x : axis == 1 ? lo.y : lo.z);
        PlaneD p{0, 0, 0, bound};
        (axis == 0 ? p.nx : axis == 1 ? p.ny : p.nz) = sign;
        planes->push_back(p);
    }
}

// Appends the edge bevels of the edge from `from` to `to` that `linePlanes`
// and `bevels` lack: for each axis direction, the plane whose normal is the
// edge crossed with it, pushed out to the furthest of `solid` (the points
// the shape spans), kept where it supports the shape along this edge. A
// facet's edge also runs `depth` behind its surface (zero for a brush).
void AppendEdgeBevels(const V3& from, const V3& to, const V3& depth, const std::vector<V3>& solid,
                      const std::vector<PlaneD>& linePlanes, std::vector<PlaneD>* bevels) {
    static const V3 kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    V3 edge = to - from;
    const double edgeLength = Length(edge);
    if (edgeLength < 1e-3) return;
    edge = edge * (1.0 / edgeLength);
    for (const V3& axis : kAxes) {
        for (double sign : {1.0, -1.0}) {
            V3 n = Cross(edge, axis * sign);
            const double len = Length(n);
            if (len < 1e-3) continue;  // edge runs along this axis
            n = n * (1.0 / len);
            double reach = -std::numeric_limits<double>::infinity();
            for (const V3& c : solid) reach = std::max(reach, Dot(c, n));
            if (std::max(Dot(from, n), Dot(from - depth, n)) < reach - kSupportEpsilon)
                continue;  // not a supporting plane here
            const PlaneD candidate{n.x, n.y, n.z, reach};
            auto same = [&](const PlaneD& q) { return NearlySamePlane(q, candidate); };
            if (std::any_of(linePlanes.begin(), linePlanes.end(), same) ||
                std::any_of(bevels->begin(), bevels->end(), same))
                continue;
            bevels->push_back(candidate);
        }
    }
}

float RoundDown(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

float RoundUp(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// Appends `p` in single precision. Axis planes go out exactly on the
// rounded-out bounds of `brush`, so a point inside the float bounds is never
// outside the float plane.
void EmitPlane(const PlaneD& p, const BrushRec& brush, std::vector<PlaneRec>* planes) {
    const int axial = AxialDirection(p);
    PlaneRec r{static_cast<float>(p.nx), static_cast<float>(p.ny), static_cast<float>(p.nz),
               static_cast<float>(p.dist)};
    if (axial >= 0) {
        const int axis = axial / 2;
        r = {0, 0, 0, axial % 2 == 0 ? brush.maxs[axis] : -brush.mins[axis]};
        (axis == 0 ? r.nx : axis == 1 ? r.ny : r.nz) = axial % 2 == 0 ? 1.0f : -1.0f;
    }
    planes->push_back(r);
}

// Fills the record: bounds rounded outwards, then the line planes and the
// bevels appended to `planes` in that order.
void FinishBrush(const V3& lo, const V3& hi, const std::vector<PlaneD>& linePlanes, const std::vector<PlaneD>& bevels,
                 uint16_t flags, std::vector<PlaneRec>* planes, BrushRec* out) {
    out->mins[0] = RoundDown(lo.x);
    out->mins[1] = RoundDown(lo.y);
    out->mins[2] = RoundDown(lo.z);
    out->maxs[0] = RoundUp(hi.x);
    out->maxs[1] = RoundUp(hi.y);
    out->maxs[2] = RoundUp(hi.z);
    out->firstPlane = static_cast<uint32_t>(planes->size());
    out->numLinePlanes = static_cast<uint16_t>(linePlanes.size());
    out->numPlanes = static_cast<uint16_t>(linePlanes.size() + bevels.size());
    out->flags = flags;
    for (const PlaneD& p : linePlanes) EmitPlane(p, *out, planes);
    for (const PlaneD& p : bevels) EmitPlane(p, *out, planes);
}

}  // namespace

BrushStatus BuildBrush(const std::vector<PlaneD>& halfSpaces, std::vector<PlaneRec>* planes, BrushRec* out) {
    if (halfSpaces.size() > kMaxBrushPlanes) return BrushStatus::TooComplex;
    if (halfSpaces.size() < 4) return BrushStatus::Unbounded;  // fewer than 4 half-spaces bound nothing

    std::vector<PlaneD> unique;
    unique.reserve(halfSpaces.size());
    for (const PlaneD& p : halfSpaces) {
        if (!std::isfinite(p.nx) || !std::isfinite(p.ny) || !std::isfinite(p.nz) || !std::isfinite(p.dist))
            return BrushStatus::NonFinite;
        const double length = std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
        if (length < 1e-9) return BrushStatus::Empty;  // "0 <= dist" says nothing or excludes all
        const PlaneD n{p.nx / length, p.ny / length, p.nz / length, p.dist / length};
        if (std::none_of(unique.begin(), unique.end(), [&](const PlaneD& u) { return SamePlane(u, n); }))
            unique.push_back(n);
    }

    std::vector<Winding> faces(unique.size());
    Winding scratch;
    std::vector<V3> corners;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        Winding w = BaseWinding(unique[i]);
        for (std::size_t j = 0; j < unique.size() && w.size() >= 3; ++j)
            if (j != i) ClipWinding(unique[j], &w, &scratch);
        if (w.size() >= 3) {
            faces[i] = w;
            corners.insert(corners.end(), w.begin(), w.end());
        }
    }
    if (corners.empty()) return BrushStatus::Empty;

    V3 lo = corners[0], hi = corners[0];
    for (const V3& c : corners) {
        if (std::fabs(c.x) > kMaxBrushCoordinate || std::fabs(c.y) > kMaxBrushCoordinate ||
            std::fabs(c.z) > kMaxBrushCoordinate)
            return BrushStatus::Unbounded;
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }

    // Keep faces and planes that touch the brush (bevels the map brought);
    // a plane standing off the brush bounds nothing and is dropped.
    std::vector<PlaneD> linePlanes, bevels;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        const PlaneD& p = unique[i];
        double nearest = std::numeric_limits<double>::infinity(), deepest = 0;
        for (const V3& c : corners) {
            const double behind = p.dist - Dot(c, Normal(p));
            nearest = std::min(nearest, behind);
            deepest = std::max(deepest, behind);
        }
        if (nearest > kSupportEpsilon) continue;
        if (!faces[i].empty() && deepest < kMinThickness) return BrushStatus::Empty;
        if (!faces[i].empty() || AxialDirection(p) >= 0)
            linePlanes.push_back(p);
        else
            bevels.push_back(p);
    }
    AppendMissingBoundsPlanes(lo, hi, &linePlanes);

    for (const Winding& w : faces)
        for (std::size_t e = 0; e < w.size(); ++e)
            AppendEdgeBevels(w[e], w[(e + 1) % w.size()], V3{0, 0, 0}, corners, linePlanes, &bevels);
    if (linePlanes.size() + bevels.size() > 0xffff) return BrushStatus::TooComplex;

    FinishBrush(lo, hi, linePlanes, bevels, 0, planes, out);
    return BrushStatus::Ok;
}

BrushStatus BuildFacet(const DVec3* corners, int count, DVec3 front, std::vector<PlaneRec>* planes, BrushRec* out) {
    if (count < 3 || count > 8) return BrushStatus::Empty;
    V3 centre{0, 0, 0};
    for (int i = 0; i < count; ++i) centre = centre + corners[i] * (1.0 / count);
    // Newell's normal: the polygon's area vector, whatever its corner order's start.
    V3 n{0, 0, 0};
    for (int i = 0; i < count; ++i) n = n + Cross(corners[i] - centre, corners[(i + 1) % count] - centre);
    const double area = Length(n) * 0.5;
    if (area < kMinFacetArea) return BrushStatus::Empty;
    n = n * (1.0 / Length(n));
    if (Dot(n, front) < 0) n = n * -1.0;
    const double dist = Dot(n, centre);

    // The back side lies kClipEpsilon behind the surface: with none, a line's
    // entry (moved back by the epsilon) and its exit through the back (moved
    // on by it) would be the same fraction, and nothing would be hit.
    const V3 depth = n * static_cast<double>(kClipEpsilon);
    std::vector<PlaneD> linePlanes = {{n.x, n.y, n.z, dist}, {-n.x, -n.y, -n.z, -(dist - kClipEpsilon)}};
    std::vector<PlaneD> bevels;
    auto known = [&](const PlaneD& candidate) {
        auto same = [&](const PlaneD& q) { return NearlySamePlane(q, candidate); };
        return std::any_of(linePlanes.begin(), linePlanes.end(), same) || std::any_of(bevels.begin(), bevels.end(), same);
    };
    V3 lo = corners[0], hi = corners[0];
    for (int i = 0; i < count; ++i) {
        const V3& c = corners[i];
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) return BrushStatus::NonFinite;
        for (const V3 p : {c, c - depth}) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    // One plane through each side, upright on the surface, facing out.
    for (int i = 0; i < count; ++i) {
        const V3 a = corners[i], b = corners[(i + 1) % count];
        V3 side = Cross(b - a, n);
        const double length = Length(side);
        if (length < 1e-6) continue;  // repeated corner
        side = side * (1.0 / length);
        if (Dot(side, centre - a) > 0) side = side * -1.0;
        const PlaneD p{side.x, side.y, side.z, Dot(side, a)};
        if (!known(p)) linePlanes.push_back(p);
    }
    // The bounds planes, which lines need too: an exit is moved on by the
    // clip epsilon, so without them a line passing a hair outside a sharp
    // corner of the polygon would count as hitting it, outside the bounds
    // that every structure culls by. Then the edge bevels (see the top of
    // this file).
    //
    // Only a plane that is itself axial stands in for a bounds plane. One
    // that is merely close in normal and distance tilts away from it across
    // the polygon: on a facet thousands of units tall an edge a quarter
    // milliradian off vertical lies a few units off the bounds at its far
    // end, and a line just outside the bounds grazes it within the clip
    // epsilon and counts as hitting it, while the column grid's exact bounds
    // test never hands that facet to the line.
    AppendMissingBoundsPlanes(lo, hi, &linePlanes);
    std::vector<V3> solid;
    solid.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        solid.push_back(corners[i]);
        solid.push_back(corners[i] - depth);
    }
    for (int e = 0; e < count; ++e)
        AppendEdgeBevels(corners[e], corners[(e + 1) % count], depth, solid, linePlanes, &bevels);

    FinishBrush(lo, hi, linePlanes, bevels, kBrushFacet, planes, out);
    return BrushStatus::Ok;
}

}  // namespace qmcol::detail
