// Curved patches as collision, approximated the way the game engine does it,
// so that traces meet the surface players walk on in the game.
//
// A patch is a grid of control points, width x height (both odd): along each
// direction every three points (even, odd, even) make one quadratic Bezier
// segment. The grid is refined one direction at a time. A segment is split in
// two (de Casteljau at its middle, which adds two columns) while, on any row,
// the curve's midpoint lies kFlatness or more from the chord's; that repeats
// on both halves until every segment is flat enough or the grid reaches
// kMaxGridSide. Then each odd column is moved onto the curve (the segment's
// midpoint), so the columns sample the surface. Splitting every row of a
// column together keeps neighbouring cells edge to edge: no crack for a trace
// to slip through. The second direction is refined on the result, whose rows
// are again exact control points along the other parameter.
//
// Columns that repeat their neighbour (a patch pinched to a point or an edge)
// or lie on the straight line between their neighbours on every row add
// nothing but facets and are dropped.
//
// Every cell of the final grid becomes one facet when its corners are flat
// and convex, else two triangles. Facets are flat polygons, hit from the
// front only (trace.cpp); the front is the side the map's vertex
// normals point to, decided once for the whole patch, and the grid's winding
// where the normals say nothing.
#include <algorithm>
#include <cmath>

#include "collision_local.h"

namespace qmcol::detail {
namespace {

// A segment whose curve midpoint lies this close (wu) to its chord's is flat.
constexpr double kFlatness = 16.0;
// Grids stop refining at this many points a side, as the engine's do.
constexpr int kMaxGridSide = 129;
// Points closer than this (wu) are one point; a column within this of the
// line through its neighbours is straight.
constexpr double kSamePoint = 0.1;
// Corners this close (wu) to the plane of the other three make a flat cell.
constexpr double kFlatCell = 0.05;

using P3 = DVec3;
P3 FromVec(const Vec3& v) { return {v.x, v.y, v.z}; }

struct Grid {
    int width = 0, height = 0;
    std::vector<P3> points;  // row-major
    P3& At(int row, int col) { return points[static_cast<std::size_t>(row) * width + col]; }
    const P3& At(int row, int col) const { return points[static_cast<std::size_t>(row) * width + col]; }
};

void Transpose(Grid* g) {
    Grid t;
    t.width = g->height;
    t.height = g->width;
    t.points.resize(g->points.size());
    for (int r = 0; r < g->height; ++r)
        for (int c = 0; c < g->width; ++c) t.At(c, r) = g->At(r, c);
    *g = std::move(t);
}

bool NeedsSplit(P3 a, P3 b, P3 c) {
    const P3 curveMid = (a + b * 2.0 + c) * 0.25;
    const P3 chordMid = (a + c) * 0.5;
    return Length(curveMid - chordMid) >= kFlatness;
}

// Distance of p from the segment a-b.
double OffLine(P3 p, P3 a, P3 b) {
    const P3 ab = b - a;
    const double lengthSquared = Dot(ab, ab);
    double t = lengthSquared > 0 ? Dot(p - a, ab) / lengthSquared : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return Length(p - (a + ab * t));
}

// Refines the columns (the first parameter) as the top of this file says.
void RefineColumns(Grid* g) {
    for (int col = 0; col + 2 < g->width;) {
        bool split = false;
        if (g->width + 2 <= kMaxGridSide)
            for (int row = 0; row < g->height && !split; ++row)
                split = NeedsSplit(g->At(row, col), g->At(row, col + 1), g->At(row, col + 2));
        if (!split) {
            col += 2;
            continue;
        }
        Grid wider;
        wider.width = g->width + 2;
        wider.height = g->height;
        wider.points.resize(static_cast<std::size_t>(wider.width) * wider.height);
        for (int row = 0; row < g->height; ++row) {
            for (int c = 0; c <= col; ++c) wider.At(row, c) = g->At(row, c);
            const P3 a = g->At(row, col), b = g->At(row, col + 1), c = g->At(row, col + 2);
            const P3 before = (a + b) * 0.5, after = (b + c) * 0.5;
            wider.At(row, col + 1) = before;
            wider.At(row, col + 2) = (before + after) * 0.5;
            wider.At(row, col + 3) = after;
            for (int k = col + 2; k < g->width; ++k) wider.At(row, k + 2) = g->At(row, k);
        }
        *g = std::move(wider);  // the first half is looked at again
    }
    for (int col = 1; col + 1 < g->width; col += 2)
        for (int row = 0; row < g->height; ++row)
            g->At(row, col) = (g->At(row, col - 1) + g->At(row, col) * 2.0 + g->At(row, col + 1)) * 0.25;

    // Drop repeated and straight columns (the first and last always stay).
    std::vector<int> keep = {0};
    for (int col = 1; col < g->width; ++col) {
        const int last = keep.back();
        bool repeated = true, straight = col + 1 < g->width;
        for (int row = 0; row < g->height; ++row) {
            repeated = repeated && Length(g->At(row, col) - g->At(row, last)) < kSamePoint;
            straight = straight && OffLine(g->At(row, col), g->At(row, last), g->At(row, col + 1)) < kSamePoint;
        }
        if (repeated) {
            // The patch's own edge stays exact, for the patch beside it.
            if (col + 1 == g->width && keep.size() > 1) keep.back() = col;
            continue;
        }
        if (straight) continue;
        keep.push_back(col);
    }
    if (static_cast<int>(keep.size()) == g->width) return;
    Grid kept;
    kept.width = static_cast<int>(keep.size());
    kept.height = g->height;
    kept.points.resize(static_cast<std::size_t>(kept.width) * kept.height);
    for (int row = 0; row < g->height; ++row)
        for (int c = 0; c < kept.width; ++c) kept.At(row, c) = g->At(row, keep[c]);
    *g = std::move(kept);
}

// Corners of `polygon` with repeats removed; how many remain.
int DistinctCorners(const P3* polygon, int count, P3* out) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const P3 p = polygon[i];
        if (n > 0 && Length(p - out[n - 1]) < kSamePoint) continue;
        out[n++] = p;
    }
    while (n > 1 && Length(out[n - 1] - out[0]) < kSamePoint) --n;
    return n;
}

std::size_t AddPolygon(const P3* polygon, int count, P3 front, uint32_t contents, Geometry* g) {
    P3 corners[4];
    const int n = DistinctCorners(polygon, count, corners);
    if (n < 3) return 0;
    return AppendFacet(corners, n, front, contents, g) == BrushStatus::Ok ? 1 : 0;
}

}  // namespace

std::size_t AddPatchBrushes(const PatchGrid& patch, uint32_t contents, Geometry* g) {
    Grid grid;
    grid.width = patch.width;
    grid.height = patch.height;
    for (const Vec3& p : patch.points) grid.points.push_back(FromVec(p));

    // The front: the vertex normals' side of the control grid's winding,
    // summed over the whole patch.
    double vote = 0;
    for (int row = 0; row + 1 < patch.height; ++row) {
        for (int col = 0; col + 1 < patch.width; ++col) {
            const P3 winding = Cross(grid.At(row, col + 1) - grid.At(row, col), grid.At(row + 1, col) - grid.At(row, col));
            vote += Dot(winding, FromVec(patch.normals[static_cast<std::size_t>(row) * patch.width + col]));
        }
    }
    const double side = vote < 0 ? -1.0 : 1.0;

    RefineColumns(&grid);
    Transpose(&grid);
    RefineColumns(&grid);
    Transpose(&grid);

    std::size_t added = 0;
    for (int row = 0; row + 1 < grid.height; ++row) {
        for (int col = 0; col + 1 < grid.width; ++col) {
            const P3 quad[4] = {grid.At(row, col), grid.At(row, col + 1), grid.At(row + 1, col + 1),
                                grid.At(row + 1, col)};
            // The winding normal of the cell, summed over its two triangles
            // so that a cell pinched at one corner still has one.
            const P3 winding =
                Cross(quad[1] - quad[0], quad[3] - quad[0]) + Cross(quad[3] - quad[2], quad[1] - quad[2]);
            const P3 front = winding * side;
            const P3 n = Cross(quad[1] - quad[0], quad[2] - quad[0]);
            const double nl = Length(n);
            bool flat = nl > 1e-6 && std::fabs(Dot(n * (1.0 / nl), quad[3] - quad[0])) < kFlatCell;
            for (int c = 0; c < 4 && flat; ++c)  // and convex: every corner turns the same way
                flat = Dot(Cross(quad[(c + 1) % 4] - quad[c], quad[(c + 2) % 4] - quad[(c + 1) % 4]), n) > 0;
            if (flat) {
                added += AddPolygon(quad, 4, front, contents, g);
            } else {
                const P3 first[3] = {quad[0], quad[1], quad[2]};
                const P3 second[3] = {quad[0], quad[2], quad[3]};
                added += AddPolygon(first, 3, front, contents, g);
                added += AddPolygon(second, 3, front, contents, g);
            }
        }
    }
    return added;
}

}  // namespace qmcol::detail
