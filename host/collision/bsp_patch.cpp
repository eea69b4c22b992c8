// Curved patches as collision: a patch is a grid of 3x3 biquadratic Bezier
// pieces. Each is sampled on a regular grid fine enough that the flat cells
// stay within kPatchTolerance of the curve, and each cell becomes one thin
// convex brush (or two, when its corners are not coplanar): the cell's
// polygon on top, extruded kPatchThickness back against the surface normal.
// The whole patch shares one sample count per direction, so neighbouring
// pieces meet edge to edge with no cracks for a trace to slip through.
#include <algorithm>
#include <cmath>

#include "collision_local.h"

namespace qmcol::detail {
namespace {

// Largest distance (wu) allowed between a cell and the curve it stands for.
constexpr double kPatchTolerance = 2.0;
constexpr int kMaxSamplesPerPiece = 8;
// Corners this close (wu) to the plane of the other three make a flat cell.
constexpr double kFlatCell = 0.05;

using P3 = DVec3;
P3 FromVec(const Vec3& v) { return {v.x, v.y, v.z}; }

// Samples needed so that chords of the quadratic a, b, c stay within the
// tolerance: the chord error of a quadratic over a step h is
// h^2 |a - 2b + c| / 4 for the unit parameter range.
int SamplesFor(P3 a, P3 b, P3 c) {
    const double bend = Length(a - b * 2.0 + c);
    const int n = static_cast<int>(std::ceil(std::sqrt(bend / (4.0 * kPatchTolerance))));
    return std::clamp(n, 1, kMaxSamplesPerPiece);
}

P3 Bezier(const P3 c[3][3], double u, double v) {
    const double bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
    const double bv[3] = {(1 - v) * (1 - v), 2 * v * (1 - v), v * v};
    P3 p{0, 0, 0};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) p = p + c[r][k] * (bv[r] * bu[k]);
    return p;
}

// One facet: a convex polygon (3 or 4 corners) whose solid lies behind
// `facing`, the way the surface faces.
bool AddFacet(const P3* corners, int count, P3 facing, uint32_t contents, Geometry* g) {
    P3 n = Cross(corners[1] - corners[0], corners[2] - corners[0]);
    if (count == 4) n = n + Cross(corners[2] - corners[0], corners[3] - corners[0]);
    const double length = Length(n);
    if (length < 1e-3) return false;  // degenerate sliver
    n = n * (1.0 / length);
    if (Dot(n, facing) < 0) n = n * -1.0;
    double top = -1e300;
    for (int i = 0; i < count; ++i) top = std::max(top, Dot(n, corners[i]));
    std::vector<PlaneD> planes;
    planes.push_back({n.x, n.y, n.z, top});
    planes.push_back({-n.x, -n.y, -n.z, -(top - kPatchThickness)});
    P3 centre{0, 0, 0};
    for (int i = 0; i < count; ++i) centre = centre + corners[i] * (1.0 / count);
    for (int i = 0; i < count; ++i) {
        const P3 a = corners[i], b = corners[(i + 1) % count];
        P3 side = Cross(b - a, n);
        const double sideLength = Length(side);
        if (sideLength < 1e-6) continue;  // repeated corner
        side = side * (1.0 / sideLength);
        if (Dot(side, centre - a) > 0) side = side * -1.0;
        planes.push_back({side.x, side.y, side.z, Dot(side, a)});
    }
    return AppendBrush(planes, contents, g) == BrushStatus::Ok;
}

}  // namespace

std::size_t AddPatchBrushes(const PatchGrid& patch, uint32_t contents, Geometry* g) {
    const int piecesU = (patch.width - 1) / 2, piecesV = (patch.height - 1) / 2;
    auto point = [&](int row, int col) { return FromVec(patch.points[static_cast<std::size_t>(row) * patch.width + col]); };
    auto normal = [&](int row, int col) { return FromVec(patch.normals[static_cast<std::size_t>(row) * patch.width + col]); };
    int samplesU = 1, samplesV = 1;
    for (int row = 0; row < patch.height; ++row)
        for (int col = 0; col + 2 < patch.width; col += 2)
            samplesU = std::max(samplesU, SamplesFor(point(row, col), point(row, col + 1), point(row, col + 2)));
    for (int col = 0; col < patch.width; ++col)
        for (int row = 0; row + 2 < patch.height; row += 2)
            samplesV = std::max(samplesV, SamplesFor(point(row, col), point(row + 1, col), point(row + 2, col)));

    std::size_t added = 0;
    std::vector<P3> grid(static_cast<std::size_t>(samplesU + 1) * (samplesV + 1));
    for (int pv = 0; pv < piecesV; ++pv) {
        for (int pu = 0; pu < piecesU; ++pu) {
            P3 control[3][3], normals[3][3];
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) {
                    control[r][k] = point(pv * 2 + r, pu * 2 + k);
                    normals[r][k] = normal(pv * 2 + r, pu * 2 + k);
                }
            for (int j = 0; j <= samplesV; ++j)
                for (int i = 0; i <= samplesU; ++i)
                    grid[static_cast<std::size_t>(j) * (samplesU + 1) + i] =
                        Bezier(control, static_cast<double>(i) / samplesU, static_cast<double>(j) / samplesV);
            for (int j = 0; j < samplesV; ++j) {
                for (int i = 0; i < samplesU; ++i) {
                    auto at = [&](int di, int dj) { return grid[static_cast<std::size_t>(j + dj) * (samplesU + 1) + i + di]; };
                    const P3 quad[4] = {at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
                    const double u = (i + 0.5) / samplesU, v = (j + 0.5) / samplesV;
                    // The stored vertex normals say which side is the front;
                    // without them, the grid's own winding does.
                    P3 facing = Bezier(normals, u, v);
                    if (Length(facing) < 1e-6) facing = Cross(quad[1] - quad[0], quad[3] - quad[0]);
                    const P3 n = Cross(quad[1] - quad[0], quad[2] - quad[0]);
                    const double nl = Length(n);
                    bool flat = nl > 1e-6 && std::fabs(Dot(n * (1.0 / nl), quad[3] - quad[0])) < kFlatCell;
                    for (int c = 0; c < 4 && flat; ++c)  // and convex: every corner turns the same way
                        flat = Dot(Cross(quad[(c + 1) % 4] - quad[c], quad[(c + 2) % 4] - quad[(c + 1) % 4]), n) > 0;
                    if (flat) {
                        added += AddFacet(quad, 4, facing, contents, g) ? 1 : 0;
                    } else {
                        const P3 first[3] = {quad[0], quad[1], quad[2]};
                        const P3 second[3] = {quad[0], quad[2], quad[3]};
                        added += AddFacet(first, 3, facing, contents, g) ? 1 : 0;
                        added += AddFacet(second, 3, facing, contents, g) ? 1 : 0;
                    }
                }
            }
        }
    }
    return added;
}

}  // namespace qmcol::detail
