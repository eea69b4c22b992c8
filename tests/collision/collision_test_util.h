// Helpers shared by the collision world's tests: the map archive the tests
// read real maps from, random numbers, and field-by-field trace comparison.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <string>
#include <vector>

#include "collision.h"

namespace qmtest {

inline const char* MapArchive() { return QM_OPENARENA_MAPS; }
/// The community map pack (Debian's openarena-oacmp1): patch-heavy maps.
inline const char* CampaignMapArchive() { return QM_OACMP_MAPS; }

/// Names of the .bsp members of a map archive ("maps/NAME.bsp").
inline std::vector<std::string> ArchiveMaps(const char* archive = MapArchive()) {
    std::vector<std::string> names;
    int code = 0;
    zip_t* zip = zip_open(archive, ZIP_RDONLY, &code);
    if (zip == nullptr) return names;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bsp") == 0) names.push_back(name);
    }
    zip_discard(zip);
    return names;
}

/// Bytes of one archive member; empty when it cannot be read.
inline std::vector<uint8_t> ArchiveMember(const std::string& member) {
    std::vector<uint8_t> bytes;
    int code = 0;
    zip_t* zip = zip_open(MapArchive(), ZIP_RDONLY, &code);
    if (zip == nullptr) return bytes;
    zip_stat_t st;
    if (zip_stat(zip, member.c_str(), 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(zip, member.c_str(), 0)) {
            bytes.resize(st.size);
            if (zip_fread(f, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size())) bytes.clear();
            zip_fclose(f);
        }
    }
    zip_discard(zip);
    return bytes;
}

/// A map by name: "oacmp..." from the community pack, the rest from the main archive.
inline std::string MapPath(const std::string& name) {
    const char* archive = name.rfind("oacmp", 0) == 0 ? CampaignMapArchive() : MapArchive();
    return std::string(archive) + ":maps/" + name + ".bsp";
}

inline qmcol::Vec3 V(float x, float y, float z) { return {x, y, z}; }

inline qmcol::TraceQuery Line(qmcol::Vec3 start, qmcol::Vec3 end, uint32_t mask = qmcol::CONTENTS_SOLID) {
    qmcol::TraceQuery q;
    q.start = start;
    q.end = end;
    q.mask = mask;
    return q;
}

inline qmcol::TraceQuery Hull(qmcol::Vec3 start, qmcol::Vec3 end, qmcol::Vec3 mins, qmcol::Vec3 maxs,
                              uint32_t mask = qmcol::CONTENTS_SOLID) {
    qmcol::TraceQuery q = Line(start, end, mask);
    q.mins = mins;
    q.maxs = maxs;
    return q;
}

/// Every observable field of two trace results, bit for bit.
inline ::testing::AssertionResult SameHit(const qmcol::TraceHit& a, const qmcol::TraceHit& b) {
    auto same = [](float x, float y) { return x == y || (x != x && y != y); };
    const bool equal = same(a.fraction, b.fraction) && same(a.endPos.x, b.endPos.x) && same(a.endPos.y, b.endPos.y) &&
                       same(a.endPos.z, b.endPos.z) && same(a.normal.x, b.normal.x) && same(a.normal.y, b.normal.y) &&
                       same(a.normal.z, b.normal.z) && same(a.planeDist, b.planeDist) &&
                       a.startSolid == b.startSolid && a.allSolid == b.allSolid && a.contents == b.contents &&
                       a.entity == b.entity;
    if (equal) return ::testing::AssertionSuccess();
    auto show = [](const qmcol::TraceHit& h) {
        char text[256];
        std::snprintf(text, sizeof text, "fraction %.9g end (%.9g %.9g %.9g) normal (%g %g %g) dist %g ss %d as %d c %u e %d",
                      h.fraction, h.endPos.x, h.endPos.y, h.endPos.z, h.normal.x, h.normal.y, h.normal.z, h.planeDist,
                      h.startSolid, h.allSolid, h.contents, h.entity);
        return std::string(text);
    };
    return ::testing::AssertionFailure() << "\n  fast: " << show(a) << "\n  slow: " << show(b);
}

}  // namespace qmtest
