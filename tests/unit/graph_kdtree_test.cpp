// The k-d tree against a literal, recursive version of its algorithms: same
// nearest item (ties included) and the same range hits in the same order, on
// random point sets full of ties, plus the shapes and edge cases that decide
// what scripts see.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "graph/kdtree.h"
#include "graph/kdtree_local.h"

namespace {

// ------------------------------------------------------------------ oracle
// A pointer tree built and searched exactly as the algorithm is told:
// recursive insertion walk, recursive nearest search on a cut bounding box,
// recursive range search putting each hit at the front of a list.
struct OracleItem {
    double point[3];
    int axis;
    void* payload;
    std::unique_ptr<OracleItem> lower, upper;
};

struct OracleTree {
    std::unique_ptr<OracleItem> root;
    bool hasBox = false;
    double minimum[3] = {}, maximum[3] = {};

    void Insert(float x, float y, float z, void* payload) {
        const double p[3] = {x, y, z};
        std::unique_ptr<OracleItem>* at = &root;
        int axis = 0;
        while (*at) {
            OracleItem& item = **at;
            axis = (item.axis + 1) % 3;
            at = item.point[item.axis] > p[item.axis] ? &item.lower : &item.upper;
        }
        *at = std::make_unique<OracleItem>(OracleItem{{p[0], p[1], p[2]}, axis, payload, nullptr, nullptr});
        for (int a = 0; a < 3; ++a) {
            if (!hasBox) {
                minimum[a] = maximum[a] = p[a];
            } else {
                if (minimum[a] > p[a]) minimum[a] = p[a];
                if (maximum[a] < p[a]) maximum[a] = p[a];
            }
        }
        hasBox = true;
    }

    static double Distance(const double* q, const double* p) {
        double sum = 0;
        for (int a = 0; a < 3; ++a) sum += (q[a] - p[a]) * (q[a] - p[a]);
        return sum;
    }
    static double BoxDistance(const double* q, const double* lo, const double* hi) {
        double sum = 0;
        for (int a = 0; a < 3; ++a) {
            if (lo[a] > q[a]) {
                sum += (lo[a] - q[a]) * (lo[a] - q[a]);
            } else if (hi[a] < q[a]) {
                sum += (hi[a] - q[a]) * (hi[a] - q[a]);
            }
        }
        return sum;
    }

    void Visit(const OracleItem* item, const double* q, double* lo, double* hi, const OracleItem** best,
               double* bestDistance) const {
        const int a = item->axis;
        const double d = q[a] - item->point[a];
        const OracleItem* near = d <= 0 ? item->lower.get() : item->upper.get();
        const OracleItem* far = d <= 0 ? item->upper.get() : item->lower.get();
        double* nearBound = d <= 0 ? &hi[a] : &lo[a];
        double* farBound = d <= 0 ? &lo[a] : &hi[a];
        if (near) {
            const double saved = *nearBound;
            *nearBound = item->point[a];
            Visit(near, q, lo, hi, best, bestDistance);
            *nearBound = saved;
        }
        const double distance = Distance(q, item->point);
        if (distance < *bestDistance) {
            *best = item;
            *bestDistance = distance;
        }
        if (far) {
            const double saved = *farBound;
            *farBound = item->point[a];
            if (BoxDistance(q, lo, hi) < *bestDistance) Visit(far, q, lo, hi, best, bestDistance);
            *farBound = saved;
        }
    }

    void* Nearest(const double* q) const {
        if (!hasBox) return nullptr;
        double lo[3] = {minimum[0], minimum[1], minimum[2]};
        double hi[3] = {maximum[0], maximum[1], maximum[2]};
        const OracleItem* best = root.get();
        double bestDistance = Distance(q, root->point);
        Visit(root.get(), q, lo, hi, &best, &bestDistance);
        return best->payload;
    }

    static int VisitRange(const OracleItem* item, const double* q, double range, std::vector<void*>* hits) {
        if (!item) return 0;
        int count = 0;
        if (Distance(q, item->point) <= range * range) {
            hits->insert(hits->begin(), item->payload);  // at the front
            count = 1;
        }
        const double d = q[item->axis] - item->point[item->axis];
        count += VisitRange(d <= 0 ? item->lower.get() : item->upper.get(), q, range, hits);
        if (std::fabs(d) < range) count += VisitRange(d <= 0 ? item->upper.get() : item->lower.get(), q, range, hits);
        return count;
    }

    static std::size_t DepthBelow(const OracleItem* item) {
        if (!item) return 0;
        return 1 + std::max(DepthBelow(item->lower.get()), DepthBelow(item->upper.get()));
    }
    std::size_t Depth() const { return DepthBelow(root.get()); }

    std::vector<void*> Range(const double* q, double range) const {
        std::vector<void*> hits;
        const int count = VisitRange(root.get(), q, range, &hits);
        EXPECT_EQ(static_cast<std::size_t>(count), hits.size());
        return hits;
    }
};

// ------------------------------------------------------------------ helpers

void* Payload(std::size_t i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)); }

struct TreeDeleter {
    void operator()(KdTree* tree) const { KdFree(tree); }
};
using TreePtr = std::unique_ptr<KdTree, TreeDeleter>;

void* NearestPayload(KdTree* tree, const double* q) {
    KdResult* result = KdNearest(tree, q);
    if (!result) return nullptr;
    EXPECT_EQ(KdResultSize(result), 1u);
    void* payload = KdResultPayload(result);
    KdFreeResult(result);
    return payload;
}

std::vector<void*> RangePayloads(KdTree* tree, const double* q, double range) {
    std::vector<void*> hits;
    KdResult* result = KdNearestRange(tree, q, range);
    EXPECT_NE(result, nullptr);
    if (!result) return hits;
    for (; !KdResultEnd(result); KdResultNext(result)) hits.push_back(KdResultPayload(result));
    EXPECT_EQ(KdResultSize(result), hits.size());
    KdFreeResult(result);
    return hits;
}

// Coarse coordinates make many equal coordinates and equal distances.
float Coordinate(std::mt19937& random, int spread, bool coarse) {
    if (coarse) return static_cast<float>(std::uniform_int_distribution<int>(-spread, spread)(random));
    return std::uniform_real_distribution<float>(static_cast<float>(-spread), static_cast<float>(spread))(random);
}

}  // namespace

TEST(KdTree, EmptyTreeHasNoNearestAndAnEmptyRange) {
    TreePtr tree(KdCreate());
    const double q[3] = {0, 0, 0};
    EXPECT_EQ(KdNearest(tree.get(), q), nullptr);
    EXPECT_TRUE(RangePayloads(tree.get(), q, 100).empty());
    KdInsert(tree.get(), 1, 2, 3, Payload(0));
    EXPECT_EQ(NearestPayload(tree.get(), q), Payload(0));
    KdClear(tree.get());
    EXPECT_EQ(KdSize(tree.get()), 0u);
    EXPECT_EQ(KdNearest(tree.get(), q), nullptr);  // the box went with the items
}

TEST(KdTree, MatchesTheRecursiveAlgorithmOnRandomPointSets) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 300; ++round) {
        const bool coarse = round % 3 != 2;
        const int spread = coarse ? 1 + round % 6 : 50;
        const std::size_t count = 1 + random() % (round < 50 ? 8 : 200);
        TreePtr tree(KdCreate());
        OracleTree oracle;
        for (std::size_t i = 0; i < count; ++i) {
            const float x = Coordinate(random, spread, coarse), y = Coordinate(random, spread, coarse),
                        z = round % 5 == 0 ? 0.0f : Coordinate(random, spread, coarse);
            ASSERT_EQ(KdInsert(tree.get(), x, y, z, Payload(i)), Status::kOk);
            oracle.Insert(x, y, z, Payload(i));
        }
        ASSERT_EQ(KdSize(tree.get()), count);
        for (int query = 0; query < 40; ++query) {
            const double q[3] = {Coordinate(random, spread + 1, coarse), Coordinate(random, spread + 1, coarse),
                                 Coordinate(random, spread + 1, coarse)};
            ASSERT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q)) << "round " << round << " query " << query;
            // Whole radii land exactly on coarse points and on split planes.
            const double range = coarse ? static_cast<double>(random() % (spread + 2)) : random() % 3000 / 100.0;
            ASSERT_EQ(RangePayloads(tree.get(), q, range), oracle.Range(q, range))
                << "round " << round << " query " << query << " range " << range;
        }
    }
}

TEST(KdTree, RangeHitsComeInReverseOfTheVisitAlongAChainOfUpperChildren) {
    // Each point is above the previous one on every axis: every item is the
    // upper child of the one before, a single chain.
    TreePtr tree(KdCreate());
    const std::size_t count = 6;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = static_cast<float>(i);
        KdInsert(tree.get(), v, v, v, Payload(i));
    }
    EXPECT_EQ(KdDepth(tree.get()), count);
    const double q[3] = {0, 0, 0};
    const std::vector<void*> hits = RangePayloads(tree.get(), q, 100);
    ASSERT_EQ(hits.size(), count);
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(hits[k], Payload(count - 1 - k)) << "key " << k + 1;
}

TEST(KdTree, RangeIncludesTheBoundaryAndRadiusZeroOnlyFindsPointsOnTheSearchPath) {
    TreePtr tree(KdCreate());
    KdInsert(tree.get(), 0, 0, 0, Payload(0));     // root, splits on x
    KdInsert(tree.get(), 10, 0, 0, Payload(1));    // upper side
    KdInsert(tree.get(), -10, 0, 0, Payload(2));   // lower side
    const double origin[3] = {0, 0, 0};
    const std::vector<void*> atTen = RangePayloads(tree.get(), origin, 10);
    EXPECT_EQ(atTen, (std::vector<void*>{Payload(1), Payload(2), Payload(0)}));
    EXPECT_EQ(RangePayloads(tree.get(), origin, 9.999).size(), 1u);

    // Radius 0 at a point equal to the root on the split axis: d = 0 walks the
    // lower side, and |d| < 0 never lets it cross, so a duplicate of the root
    // (filed on the upper side) is not found.
    TreePtr duplicates(KdCreate());
    KdInsert(duplicates.get(), 5, 5, 5, Payload(0));
    KdInsert(duplicates.get(), 5, 5, 5, Payload(1));
    const double at[3] = {5, 5, 5};
    EXPECT_EQ(RangePayloads(duplicates.get(), at, 0), (std::vector<void*>{Payload(0)}));
    EXPECT_EQ(RangePayloads(duplicates.get(), at, 0.5), (std::vector<void*>{Payload(1), Payload(0)}));
}

TEST(KdTree, NearestTiesGoToTheRootThenToTheFirstMet) {
    TreePtr tree(KdCreate());
    KdInsert(tree.get(), 0, 0, 0, Payload(0));  // root, splits on x
    KdInsert(tree.get(), 2, 0, 0, Payload(1));  // upper child of the root, splits on y
    KdInsert(tree.get(), 2, 2, 0, Payload(2));  // upper child of item 1
    const double between[3] = {1, 0, 0};  // root and item 1 both at distance 1
    EXPECT_EQ(NearestPayload(tree.get(), between), Payload(0));
    // Items 1 and 2 both at distance 1 from (2,1,0): item 2 lies in item 1's
    // near subtree, which is visited before item 1 itself.
    const double side[3] = {2, 1, 0};
    EXPECT_EQ(NearestPayload(tree.get(), side), Payload(2));
    // A query on item 1's split plane walks its lower side first, then item 1,
    // then its upper side: item 1 beats the equally near item 4 above it.
    KdInsert(tree.get(), 2, -2, 0, Payload(3));  // lower child of item 1
    KdInsert(tree.get(), 2, 0, 2, Payload(4));   // in item 1's upper subtree (tie on y goes up)
    const double onPlane[3] = {2, 0, 1};
    EXPECT_EQ(NearestPayload(tree.get(), onPlane), Payload(1));
}

namespace {

// Runs `body` on a thread with a small stack, where a recursive walk over a
// deep chain would overflow.
void OnSmallStack(void (*body)(void*), void* context) {
    struct Call {
        void (*body)(void*);
        void* context;
    } call{body, context};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                      auto* c = static_cast<Call*>(p);
                      c->body(c->context);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

TEST(KdTree, WalksDeepChainsWithoutRecursion) {
    // Copies of one point each go to the upper side of the last: one chain.
    TreePtr same(KdCreate());
    const std::size_t count = 20000;
    for (std::size_t i = 0; i < count; ++i) KdInsert(same.get(), 1, 1, 1, Payload(i));
    EXPECT_EQ(KdDepth(same.get()), count);
    struct Outcome {
        KdTree* tree;
        void* nearest = nullptr;
        std::vector<void*> hits;
    } outcome{same.get(), nullptr, {}};
    OnSmallStack(
        [](void* p) {
            auto* o = static_cast<Outcome*>(p);
            const double q[3] = {1, 1, 1};
            o->nearest = NearestPayload(o->tree, q);
            o->hits = RangePayloads(o->tree, q, 1);
        },
        &outcome);
    EXPECT_EQ(outcome.nearest, Payload(0));
    ASSERT_EQ(outcome.hits.size(), count);
    EXPECT_EQ(outcome.hits.front(), Payload(count - 1));
    EXPECT_EQ(outcome.hits.back(), Payload(0));
}

TEST(KdTree, OddInputsGiveDefinedAnswers) {
    TreePtr tree(KdCreate());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    OracleTree oracle;
    const float points[][3] = {{0, 0, 0}, {nan, 1, 1}, {inf, -inf, 0}, {3e38f, -3e38f, 1}, {1, nan, 2}, {-1, -1, -1}};
    for (std::size_t i = 0; i < std::size(points); ++i) {
        KdInsert(tree.get(), points[i][0], points[i][1], points[i][2], Payload(i));
        oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
    }
    const double queries[][3] = {{0, 0, 0}, {1e300, 0, 0}, {std::nan(""), 0, 0}, {-1, -1, -1}};
    const double ranges[] = {0, 1, 1e10, -2, std::nan(""), std::numeric_limits<double>::infinity()};
    for (const auto& q : queries) {
        EXPECT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q));
        for (double range : ranges) EXPECT_EQ(RangePayloads(tree.get(), q, range), oracle.Range(q, range));
    }
}

// The walk layout keeps subtree boxes in 16-bit codes fitted to the tree's
// box: at every scale (a box of one point, a few units, the whole float
// range, specks a few ulps apart, points at infinity along one axis) a box
// must still hold its points, so range and nearest answers stay the walk's,
// hits exactly on the radius included.
TEST(KdTree, CodedBoxesHoldTheirPointsAtEveryScale) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Scale {
        const char* what;
        float origin[3];
        float spread[3];  // a coordinate is origin + k * spread, k in -8..8
        bool infinite;    // one point at x = +inf as well
    };
    const Scale scales[] = {
        {"one point", {5, 5, 5}, {0, 0, 0}, false},
        {"units", {0, 0, 0}, {1, 1, 0.5f}, false},
        {"huge", {0, 0, 0}, {4e37f, 4e37f, 1e30f}, false},
        {"specks", {1000, -1000, 3}, {6.1e-5f, 6.1e-5f, 2.4e-7f}, false},
        {"flat far out", {3e7f, -3e7f, 0}, {64, 64, 0}, false},
        {"infinite along x", {0, 0, 0}, {1, 1, 1}, true},
    };
    std::mt19937 random(41);
    for (const Scale& scale : scales) {
        TreePtr tree(KdCreate());
        OracleTree oracle;
        std::vector<std::array<float, 3>> points;
        for (int i = 0; i < 600; ++i) {
            std::array<float, 3> p;
            for (int a = 0; a < 3; ++a)
                p[a] = scale.origin[a] + static_cast<float>(static_cast<int>(random() % 17) - 8) * scale.spread[a];
            if (scale.infinite && i == 300) p[0] = inf;
            points.push_back(p);
            KdInsert(tree.get(), p[0], p[1], p[2], Payload(points.size() - 1));
            oracle.Insert(p[0], p[1], p[2], Payload(points.size() - 1));
        }
        for (int query = 0; query < 200; ++query) {
            // From a point of the tree (hits on whole radii) or between them.
            const auto& at = points[random() % points.size()];
            double q[3];
            for (int a = 0; a < 3; ++a)
                q[a] = static_cast<double>(at[a]) + (query % 2 ? 0.5 * static_cast<double>(scale.spread[a]) : 0.0);
            if (std::isinf(q[0])) q[0] = scale.origin[0];
            const double spread = std::max({scale.spread[0], scale.spread[1], scale.spread[2]});
            const double range = static_cast<double>(random() % 4) * (spread > 0 ? spread : 1.0);
            ASSERT_EQ(RangePayloads(tree.get(), q, range), oracle.Range(q, range)) << scale.what << " query " << query;
            ASSERT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q)) << scale.what << " query " << query;
        }
    }
}

// Insertions start where the walk of the previous one turns off, or below a
// candidate item whose cell holds the point; walks of neighbouring points (a
// grid growing node by node, with jumps, repeats, NaN and truncations between)
// must still end where a walk from the root ends, whatever the candidates.
TEST(KdTree, NeighbouringInsertionsMakeTheTreeOfWalksFromTheRoot) {
    std::mt19937 random(7);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int round = 0; round < 40; ++round) {
        TreePtr tree(KdCreate());
        OracleTree oracle;
        std::vector<std::array<float, 3>> points;
        std::array<float, 3> at = {0, 0, 0};
        const std::size_t count = 200 + random() % 1500;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned move = random() % 100;
            if (move < 3) {
                at = {Coordinate(random, 30, true), Coordinate(random, 30, true), Coordinate(random, 3, true)};
            } else if (move < 5) {
                at[random() % 3] = nan;
            } else if (move < 8) {
                at = {0, 0, 0};
            } else if (move >= 10) {  // else the same point again
                at[random() % 2] += random() % 2 ? 1.0f : -1.0f;
                if (random() % 8 == 0) at[2] += random() % 2 ? 0.5f : -0.5f;
            }
            points.push_back(at);
            void* payload = Payload(points.size() - 1);
            if (round % 2 == 0) {
                ASSERT_EQ(KdInsert(tree.get(), at[0], at[1], at[2], payload), Status::kOk);
            } else {
                // Candidates: recent items (often the parent), random ones,
                // and indexes that are no item at all.
                struct Offer {
                    std::vector<int32_t> items;
                    static bool Next(void* context, int i, int32_t* item) {
                        const auto* offer = static_cast<const Offer*>(context);
                        if (i >= static_cast<int>(offer->items.size())) return false;
                        *item = offer->items[static_cast<std::size_t>(i)];
                        return true;
                    }
                } offer;
                const auto newest = static_cast<int32_t>(points.size()) - 1;  // not inserted yet
                for (int c = 0; c < 6; ++c) {
                    const unsigned kind = random() % 4;
                    if (kind == 0) offer.items.push_back(newest - 1 - static_cast<int32_t>(random() % 4));
                    if (kind == 1) offer.items.push_back(static_cast<int32_t>(random() % (newest + 1)));
                    if (kind == 2) offer.items.push_back(newest + static_cast<int32_t>(random() % 3));
                    if (kind == 3) offer.items.push_back(-1 - static_cast<int32_t>(random() % 3));
                }
                ASSERT_EQ(KdInsertNear(tree.get(), at[0], at[1], at[2], payload, &Offer::Next, &offer), Status::kOk);
            }
            if (round % 4 == 3 && random() % 400 == 0) {
                // Truncate and rebuild the oracle on what is kept.
                const std::size_t keep = random() % (points.size() + 1);
                KdTruncate(tree.get(), keep);
                points.resize(keep);
                oracle = OracleTree();
                for (std::size_t j = 0; j < keep; ++j) oracle.Insert(points[j][0], points[j][1], points[j][2], Payload(j));
                continue;
            }
            oracle.Insert(at[0], at[1], at[2], Payload(points.size() - 1));
            if (round % 3 == 2 && i % 97 == 96) {
                // The first query between insertions builds the column grid
                // or the walk layout and frees the cells and the kept walk;
                // the next insertion makes them again.
                const double q[3] = {Coordinate(random, 32, true), Coordinate(random, 32, true), 0};
                if (i % 2) {
                    ASSERT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q)) << "round " << round;
                } else {
                    ASSERT_EQ(RangePayloads(tree.get(), q, 3), oracle.Range(q, 3)) << "round " << round;
                }
                if (i == 96) {
                    EXPECT_EQ(KdMemory(tree.get()).cells, 0u);
                    EXPECT_EQ(KdMemory(tree.get()).walk, 0u);
                }
            }
        }
        ASSERT_EQ(KdSize(tree.get()), points.size());
        ASSERT_EQ(KdDepth(tree.get()), oracle.Depth()) << "round " << round;
        for (int query = 0; query < 60; ++query) {
            const double q[3] = {Coordinate(random, 32, true), Coordinate(random, 32, true), Coordinate(random, 3, true)};
            if (!oracle.hasBox) break;
            ASSERT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q)) << "round " << round;
            const double range = static_cast<double>(random() % 6);
            ASSERT_EQ(RangePayloads(tree.get(), q, range), oracle.Range(q, range)) << "round " << round;
        }
    }
}

// The nearest query looks the least distance up by vertical columns and
// leaves ties to the walk: on grids of nodes (several floors, a crowded
// column, truncations) its answers must stay the walk's, for points near the
// nodes, exactly between them, high above and far away.
TEST(KdTree, NearestOnGridsAnswersAsTheWalk) {
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        TreePtr tree(KdCreate());
        OracleTree oracle;
        std::vector<std::array<float, 3>> points;
        const int side = 10 + static_cast<int>(random() % 30);
        const float spacing = round % 3 == 0 ? 1.0f : 32.0f;
        for (int floor = 0; floor < 1 + round % 3; ++floor)
            for (int i = 0; i < side * side; ++i) {
                const int x = i % side, y = i / side;
                if (random() % 10 == 0) continue;  // holes
                points.push_back({static_cast<float>(x - side / 2) * spacing, static_cast<float>(y - side / 2) * spacing,
                                  static_cast<float>(floor) * 4 * spacing + (round % 2 ? 0.5f * (x % 3) : 0.0f)});
            }
        if (round == 5)  // one column stacked deeper than the grid takes
            for (int k = 0; k < 300; ++k) points.push_back({0.0f, 0.0f, static_cast<float>(k)});
        std::shuffle(points.begin(), points.begin() + static_cast<long>(points.size() / 3), random);
        for (std::size_t i = 0; i < points.size(); ++i) {
            KdInsert(tree.get(), points[i][0], points[i][1], points[i][2], Payload(i));
            oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
        }
        auto check = [&](const char* what) {
            const double half = side * spacing / 2;
            std::uniform_real_distribution<double> across(-half * 1.2, half * 1.2);
            for (int query = 0; query < 400; ++query) {
                double q[3] = {across(random), across(random), std::uniform_real_distribution<double>(-2, 3)(random) * spacing};
                if (query % 4 == 1) {  // exactly between nodes: ties
                    q[0] = std::round(q[0] / spacing) * spacing + spacing / 2;
                    q[1] = std::round(q[1] / spacing) * spacing + (query % 8 == 1 ? spacing / 2 : 0);
                    q[2] = 0;
                }
                if (query % 4 == 2) q[2] = 300 * spacing * (query % 8 == 2 ? 1 : -1);  // high above, far below
                if (query % 16 == 3) q[0] = 1e5 * spacing;                              // far away
                ASSERT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q))
                    << what << " round " << round << " query " << q[0] << " " << q[1] << " " << q[2];
            }
        };
        check("built");
        const std::size_t keep = points.size() / 2 + random() % (points.size() / 2);
        KdTruncate(tree.get(), keep);
        oracle = OracleTree();
        for (std::size_t i = 0; i < keep; ++i) oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
        check("truncated");
    }
}

// Queries may run side by side (path searches on the pool); the first ones
// to come also build the lookup grid of the nearest query and the layout
// the range and tie walks use.
TEST(KdTree, ConcurrentFirstQueriesAgree) {
    TreePtr tree(KdCreate());
    OracleTree oracle;
    for (int i = 0; i < 2000; ++i) {
        const float x = static_cast<float>(i % 50) * 32, y = static_cast<float>(i / 50) * 32;
        KdInsert(tree.get(), x, y, 0, Payload(static_cast<std::size_t>(i)));
        oracle.Insert(x, y, 0, Payload(static_cast<std::size_t>(i)));
    }
    std::vector<std::array<double, 3>> queries;
    std::mt19937 random(3);
    for (int i = 0; i < 500; ++i) {
        queries.push_back({std::uniform_real_distribution<double>(-100, 1700)(random),
                           std::uniform_real_distribution<double>(-100, 1400)(random), 10.0});
        if (i % 3 == 0) queries.back() = {(i % 50) * 32 + 16.0, (i % 40) * 32.0, 0.0};  // ties
    }
    // Each thread asks nearest and range queries, in its own order, so the
    // first ones build the grid and the walk layout side by side.
    std::vector<void*> expected;
    for (const auto& q : queries) {
        expected.push_back(oracle.Nearest(q.data()));
        for (void* hit : oracle.Range(q.data(), 70)) expected.push_back(hit);
    }
    std::vector<std::vector<void*>> answers(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < answers.size(); ++t)
        threads.emplace_back([&, t] {
            std::vector<std::vector<void*>> byQuery(queries.size());
            for (std::size_t k = 0; k < queries.size(); ++k) {
                const std::size_t i = t % 2 ? queries.size() - 1 - k : k;
                const double* q = queries[i].data();
                if (t < 2) byQuery[i].push_back(NearestPayload(tree.get(), q));
                for (void* hit : RangePayloads(tree.get(), q, 70)) byQuery[i].push_back(hit);
                if (t >= 2) byQuery[i].insert(byQuery[i].begin(), NearestPayload(tree.get(), q));
            }
            for (const auto& answer : byQuery) answers[t].insert(answers[t].end(), answer.begin(), answer.end());
        });
    for (std::thread& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, expected);
}

TEST(KdTree, TruncatingKeepsExactlyTheTreeOfTheFirstInsertions) {
    std::mt19937 random(31);
    for (int round = 0; round < 60; ++round) {
        const std::size_t count = 1 + random() % 300;
        const std::size_t keep = random() % (count + 2);
        std::vector<std::array<float, 3>> points;
        for (std::size_t i = 0; i < count; ++i)
            points.push_back({Coordinate(random, 4, true), Coordinate(random, 4, true), Coordinate(random, 4, round % 2)});
        TreePtr truncated(KdCreate());
        for (std::size_t i = 0; i < count; ++i) KdInsert(truncated.get(), points[i][0], points[i][1], points[i][2], Payload(i));
        KdTruncate(truncated.get(), keep);
        TreePtr fresh(KdCreate());
        OracleTree oracle;
        for (std::size_t i = 0; i < std::min(keep, count); ++i) {
            KdInsert(fresh.get(), points[i][0], points[i][1], points[i][2], Payload(i));
            oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
        }
        ASSERT_EQ(KdSize(truncated.get()), KdSize(fresh.get()));
        EXPECT_EQ(KdDepth(truncated.get()), KdDepth(fresh.get()));
        for (std::size_t i = 0; i < KdSize(fresh.get()); ++i)
            EXPECT_TRUE(KdItemIs(truncated.get(), i, Payload(i), points[i][0], points[i][1], points[i][2]));
        EXPECT_FALSE(KdItemIs(truncated.get(), KdSize(fresh.get()), Payload(keep), 0, 0, 0));
        for (int query = 0; query < 30; ++query) {
            const double q[3] = {Coordinate(random, 6, true), Coordinate(random, 6, true), Coordinate(random, 6, true)};
            ASSERT_EQ(NearestPayload(truncated.get(), q), oracle.hasBox ? oracle.Nearest(q) : nullptr);
            const double range = static_cast<double>(random() % 8);
            ASSERT_EQ(RangePayloads(truncated.get(), q, range), oracle.Range(q, range)) << "round " << round;
        }
        // Insertions after the truncation continue as on the fresh tree.
        KdInsert(truncated.get(), 1, 1, 1, Payload(999));
        KdInsert(fresh.get(), 1, 1, 1, Payload(999));
        const double q[3] = {0, 0, 0};
        EXPECT_EQ(RangePayloads(truncated.get(), q, 100), RangePayloads(fresh.get(), q, 100));
    }
}

namespace {

// The points of a side x side lattice (spacing `step`, on the floor z = 0)
// in the order generation finds them: depth first from the centre, trying
// north, south, east and west from the cursor and stepping back to the
// parent when all are tried. The order makes the long one-sided chains the
// queries must pass over.
std::vector<std::array<float, 3>> DepthFirstLattice(int side, float step) {
    const int half = side / 2;
    const int dx[4] = {0, 0, 1, -1}, dy[4] = {1, -1, 0, 0};
    std::vector<int> id(static_cast<std::size_t>(side) * side, -1);
    std::vector<int> parent, tried, x, y;
    auto add = [&](int px, int py, int from) {
        id[static_cast<std::size_t>((px + half) * side + (py + half))] = static_cast<int>(x.size());
        x.push_back(px);
        y.push_back(py);
        parent.push_back(from);
        tried.push_back(0);
    };
    add(0, 0, -1);
    for (int cursor = 0; cursor >= 0;) {
        int d = 0;
        while (d < 4 && (tried[cursor] >> d & 1)) ++d;
        if (d == 4) {
            cursor = parent[cursor];
            continue;
        }
        tried[cursor] |= 1 << d;
        const int nx = x[cursor] + dx[d], ny = y[cursor] + dy[d];
        if (nx + half < 0 || nx + half >= side || ny + half < 0 || ny + half >= side) continue;
        if (id[static_cast<std::size_t>((nx + half) * side + (ny + half))] >= 0) continue;
        add(nx, ny, cursor);
        const int made = static_cast<int>(x.size()) - 1;
        tried[made] |= 1 << (d ^ 1);  // the way back is known
        cursor = made;
    }
    std::vector<std::array<float, 3>> points;
    for (std::size_t i = 0; i < x.size(); ++i)
        points.push_back({static_cast<float>(x[i]) * step, static_cast<float>(y[i]) * step, 0.0f});
    return points;
}

}  // namespace

// A depth-first grid of 10^5 nodes, where the tree is about 550 deep: range
// queries of 1, 3 and 10 grid steps (and whole radii from lattice points,
// which put nodes exactly on the radius and on split planes) and nearest
// queries (exactly between nodes: ties) answer as the recursive walk.
TEST(KdTree, DepthFirstGridAnswersAsTheWalk) {
    const float step = 64;
    const std::vector<std::array<float, 3>> points = DepthFirstLattice(316, step);
    ASSERT_EQ(points.size(), 316u * 316u);
    TreePtr tree(KdCreate());
    OracleTree oracle;
    for (std::size_t i = 0; i < points.size(); ++i) {
        ASSERT_EQ(KdInsert(tree.get(), points[i][0], points[i][1], points[i][2], Payload(i)), Status::kOk);
        oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
    }
    ASSERT_EQ(KdDepth(tree.get()), oracle.Depth());
    std::mt19937 random(15);
    std::uniform_int_distribution<int> lattice(-158, 157);
    std::uniform_real_distribution<double> across(-160 * step, 160 * step), height(-4 * step, 4 * step);
    for (int query = 0; query < 240; ++query) {
        double q[3] = {across(random), across(random), query % 3 == 0 ? 0.0 : height(random)};
        if (query % 4 == 1) {  // on a lattice point: nodes exactly on whole radii
            q[0] = lattice(random) * step;
            q[1] = lattice(random) * step;
            q[2] = 0;
        }
        const double steps[] = {1, 3, 10};
        const double radius = steps[query % 3] * step;
        ASSERT_EQ(RangePayloads(tree.get(), q, radius), oracle.Range(q, radius))
            << "query " << q[0] << " " << q[1] << " " << q[2] << " radius " << radius;
        if (query % 4 == 3) {  // exactly between two or four nodes
            q[0] = (lattice(random) + 0.5) * step;
            q[1] = (lattice(random) + (query % 8 == 3 ? 0.5 : 0.0)) * step;
        }
        if (query % 6 == 5) {  // off the grid's side, level with a node or between two
            q[query % 12 == 5 ? 0 : 1] = (query % 4 < 2 ? 1 : -1) * (158 + static_cast<int>(random() % 400)) * step;
            if (query % 3 == 0) q[query % 12 == 5 ? 1 : 0] = (lattice(random) + 0.5) * step;
        }
        ASSERT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q)) << "query " << q[0] << " " << q[1] << " " << q[2];
    }
}

// Queries between edits: every edit drops the layout the queries walk, the
// queries then walk the tree itself until those walks have cost enough,
// and rebuild it; answers stay the walk's throughout.
TEST(KdTree, QueriesBetweenEditsAnswerAsTheWalk) {
    struct Schedule {
        int insertsPerRound;
        int queriesPerRound;
        bool truncate;
    };
    const Schedule schedules[] = {{1, 1, false}, {1, 8, false}, {50, 2, false}, {7, 30, true}, {300, 1, true}};
    std::mt19937 random(27);
    for (const Schedule& schedule : schedules) {
        TreePtr tree(KdCreate());
        std::vector<std::array<float, 3>> points;
        const std::vector<std::array<float, 3>> lattice = DepthFirstLattice(40, 1.0f);
        std::size_t next = 0;
        for (int round = 0; round < 60 && next < lattice.size(); ++round) {
            for (int k = 0; k < schedule.insertsPerRound && next < lattice.size(); ++k, ++next) {
                points.push_back(lattice[next]);
                KdInsert(tree.get(), lattice[next][0], lattice[next][1], lattice[next][2], Payload(points.size() - 1));
            }
            if (schedule.truncate && round % 5 == 4) {
                const std::size_t keep = points.size() / 2 + random() % (points.size() / 2 + 1);
                KdTruncate(tree.get(), keep);
                points.resize(keep);
            }
            OracleTree oracle;
            for (std::size_t i = 0; i < points.size(); ++i)
                oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
            for (int query = 0; query < schedule.queriesPerRound; ++query) {
                const double q[3] = {Coordinate(random, 22, true) + 0.5 * (query % 2), Coordinate(random, 22, true),
                                     Coordinate(random, 2, false)};
                const double range = static_cast<double>(random() % 5);
                ASSERT_EQ(RangePayloads(tree.get(), q, range), oracle.Range(q, range)) << "round " << round;
                void* expected = oracle.hasBox ? oracle.Nearest(q) : nullptr;
                ASSERT_EQ(NearestPayload(tree.get(), q), expected) << "round " << round;
            }
        }
    }
}

// The walk does not enter the far side of a split exactly `range` away (or
// as far once rounded), so a node exactly on the radius behind such a split
// is not a hit. Passing over a long chain of items out of reach must stop
// there too. Each case hangs a chain of 30 items far from the query off a
// root split at that distance, and the one node within the radius at its
// end; the root splits on x, and the chain goes on as the root's child on
// the side away from the query.
TEST(KdTree, RangeNeverFindsWhatTheWalkDoesNotReachBehindAChain) {
    const double big = std::ldexp(1.0, 54);
    struct Case {
        const char* what;
        float rootX, chainX;  // the chain's own items sit at chainX
        float chainZ, chainStepZ;
        double q[3];
        double range;
        bool found;
    };
    const Case cases[] = {
        // Upper side: the split is exactly the radius away.
        {"at the radius", 10, 10, 100, 1, {0, 0, 0}, 10, false},
        {"just inside", 10, 10, 100, 1, {0, 0, 0}, 10.0001, true},
        // Lower side: q - 1 rounds up to the radius, q - 0.5 to the same,
        // so the node at x = 0.5 is within it and the split is not closer.
        {"rounded to the radius", 1, 0.5f, 1.5e16f, 2.5e9f, {big, 0, 0}, big, false},
    };
    for (const Case& c : cases) {
        TreePtr tree(KdCreate());
        OracleTree oracle;
        auto insert = [&](float x, float y, float z, std::size_t i) {
            KdInsert(tree.get(), x, y, z, Payload(i));
            oracle.Insert(x, y, z, Payload(i));
        };
        insert(c.rootX, 0, c.chainZ, 0);
        const std::size_t chain = 30;
        for (std::size_t i = 1; i <= chain; ++i)
            insert(c.chainX, 0, c.chainZ - static_cast<float>(i) * c.chainStepZ, i);
        insert(c.chainX, 0, 0, chain + 1);  // the node within the radius, at the chain's end
        ASSERT_EQ(KdDepth(tree.get()), chain + 2) << c.what;
        const std::vector<void*> expected = c.found ? std::vector<void*>{Payload(chain + 1)} : std::vector<void*>{};
        ASSERT_EQ(oracle.Range(c.q, c.range), expected) << c.what;
        EXPECT_EQ(RangePayloads(tree.get(), c.q, c.range), expected) << c.what;
    }
}

// Insertions that all follow one long chain: many items at one spot (also
// NaN ones), items in sorted order, a few spots taken in turn, and a chain
// that the next insertions leave at every depth. The tree is the one the
// walks from the root make, so every query answers as the oracle's.
TEST(KdTree, LongChainsMakeTheTreeOfWalksFromTheRoot) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(41);
    using Points = std::vector<std::array<float, 3>>;
    std::vector<std::pair<const char*, Points>> cases;
    cases.push_back({"one spot", Points(3000, {5, 5, 5})});
    cases.push_back({"one NaN spot", Points(2000, {nan, 1, nan})});
    {
        Points sorted;
        for (int i = 0; i < 3000; ++i) sorted.push_back({static_cast<float>(i), static_cast<float>(i / 2), static_cast<float>(i / 3)});
        cases.push_back({"sorted", sorted});
        std::reverse(sorted.begin(), sorted.end());
        cases.push_back({"sorted downwards", sorted});
    }
    {
        Points turns;
        const std::array<float, 3> spots[] = {{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {3, 3, 3}};
        for (int i = 0; i < 3000; ++i) turns.push_back(spots[i % 4]);
        cases.push_back({"spots in turn", turns});
    }
    {
        // More spots than the tree remembers the last item of, some sharing
        // a coordinate, taken in turn and now and then out of turn.
        Points many;
        for (int i = 0; i < 6000; ++i) {
            const int spot = random() % 10 == 0 ? static_cast<int>(random() % 150) : i % 150;
            many.push_back({static_cast<float>(spot % 7), static_cast<float>(-(spot % 11)), static_cast<float>(spot / 77)});
        }
        cases.push_back({"many spots in turn", many});
    }
    {
        // A chain of one spot, then points that leave it at random depths,
        // each followed by more of the spot.
        Points leaving(1500, {0, 0, 0});
        for (int i = 0; i < 1500; ++i) {
            leaving.push_back({Coordinate(random, 3, true), Coordinate(random, 3, true), Coordinate(random, 3, true)});
            leaving.push_back({0, 0, 0});
        }
        cases.push_back({"leaving the chain", leaving});
    }
    for (const auto& [what, points] : cases) {
        SCOPED_TRACE(what);
        TreePtr tree(KdCreate());
        OracleTree oracle;
        for (std::size_t i = 0; i < points.size(); ++i) {
            ASSERT_EQ(KdInsert(tree.get(), points[i][0], points[i][1], points[i][2], Payload(i)), Status::kOk);
            oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
        }
        ASSERT_EQ(KdDepth(tree.get()), oracle.Depth());
        for (int query = 0; query < 40; ++query) {
            const double q[3] = {Coordinate(random, 6, query % 2 == 0), Coordinate(random, 6, query % 2 == 0),
                                 Coordinate(random, 6, query % 2 == 0)};
            ASSERT_EQ(NearestPayload(tree.get(), q), oracle.Nearest(q));
            const double range = static_cast<double>(random() % 4);
            ASSERT_EQ(RangePayloads(tree.get(), q, range), oracle.Range(q, range));
        }
    }
}

// Right after an edit the range query walks the tree itself (the layout is
// built again only once such walks have cost enough): at the exact
// boundaries too, a query on a node and radii that are whole multiples of
// the step, its hits and their order are the walk's. Edits: an insertion of
// a new point, of one on an existing node, and a truncation.
TEST(KdTree, RangeRightAfterAnEditAnswersAsTheWalkAtExactBoundaries) {
    for (const float step : {1.0f, 32.0f}) {
        SCOPED_TRACE(step);
        std::vector<std::array<float, 3>> points = DepthFirstLattice(24, step);
        std::mt19937 random(static_cast<uint32_t>(step));
        for (int edit = 0; edit < 12; ++edit) {
            // A fresh tree of the points so far, and a query, so that the
            // layout is built and the edit drops it.
            TreePtr tree(KdCreate());
            for (std::size_t i = 0; i < points.size(); ++i)
                KdInsert(tree.get(), points[i][0], points[i][1], points[i][2], Payload(i));
            const double warm[3] = {0, 0, 0};
            RangePayloads(tree.get(), warm, step);
            ASSERT_TRUE(tree->layout.ready.load());
            const auto& node = points[random() % points.size()];
            if (edit % 3 == 0) {
                points.push_back({node[0] + step / 2, node[1], node[2]});
            } else if (edit % 3 == 1) {
                points.push_back(node);
            } else {
                points.resize(points.size() - 1 - random() % 20);
                KdTruncate(tree.get(), points.size());
            }
            if (edit % 3 != 2) {
                const auto& p = points.back();
                KdInsert(tree.get(), p[0], p[1], p[2], Payload(points.size() - 1));
            }
            ASSERT_FALSE(tree->layout.ready.load()) << "the edit dropped the layout";
            OracleTree oracle;
            for (std::size_t i = 0; i < points.size(); ++i)
                oracle.Insert(points[i][0], points[i][1], points[i][2], Payload(i));
            // A few queries only, so that the layout stays dropped throughout.
            for (int query = 0; query < 6; ++query) {
                const auto& on = points[random() % points.size()];
                const double q[3] = {on[0], on[1], on[2]};
                const double range = step * static_cast<double>(query % 3);
                ASSERT_EQ(RangePayloads(tree.get(), q, range), oracle.Range(q, range))
                    << "edit " << edit << " query " << query << " radius " << range;
            }
            EXPECT_FALSE(tree->layout.ready.load()) << "the queries walked the tree itself";
        }
    }
}
