// Bad map files and archives: a clear error naming the file, an empty world
// afterwards, never a crash or a read outside the image (the sanitizer runs
// check the last part).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "collision_test_util.h"

namespace {

using namespace qmtest;
using qmcol::World;

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "qmcol_" + name; }

// Truncation matters because the temp names are fixed: a longer file left by an earlier run would
// otherwise keep its tail.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Loads `path` into a world that held the default arena; the load must fail
// with a message that starts with `named` and contains `what`, and leave the
// world empty.
void ExpectRefused(const std::string& path, const std::string& named, const std::string& what) {
    SCOPED_TRACE(path);
    World world;
    // Filling the world first gives the emptiness checks below their meaning; in a fresh world
    // they would pass even if a refused load left the old contents standing.
    world.LoadDefaultArena();
    std::string error;
    EXPECT_FALSE(world.Load(path, &error));
    // rfind with position 0 can only match at the very start, so this is a prefix test: 0 when the
    // message begins with the name, npos otherwise.
    EXPECT_EQ(error.rfind(named + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(what), std::string::npos) << error;
    EXPECT_EQ(world.BrushCount(), 0u);
    EXPECT_EQ(world.EntityCount(), 0);
    EXPECT_TRUE(world.MapEntities().empty());
}

// Builds a bare 144-byte map header: 4 bytes of ident, 4 of version, then 17 lump entries of 8
// bytes. The zero fill leaves each lump at offset 0 with length 0. The ident must supply at least
// four bytes, and its terminator is not copied.
std::vector<uint8_t> Header(const char* ident, int32_t version) {
    std::vector<uint8_t> bytes(8 + 17 * 8, 0);
    std::memcpy(bytes.data(), ident, 4);
    std::memcpy(bytes.data() + 4, &version, 4);
    return bytes;
}

// A lump entry is its offset followed by its length, so lump 2 has them at bytes 24 and 28. The
// vector must already hold the whole header, since nothing is resized here.
void SetLump(std::vector<uint8_t>* bytes, int lump, int32_t offset, int32_t length) {
    std::memcpy(bytes->data() + 8 + lump * 8, &offset, 4);
    std::memcpy(bytes->data() + 12 + lump * 8, &length, 4);
}

TEST(BadInput, BrokenBspFiles) {
    const std::vector<uint8_t> map = ArchiveMember("maps/oa_dm1.bsp");
    // An unreadable member comes back as an empty vector; stopping here keeps the slices and
    // patched offsets below inside the data.
    ASSERT_GT(map.size(), 100000u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* what;
    };
    // Each case keeps the rest of the header valid so that the expected text points at one cause.
    // The 100-byte cut ends inside the 144-byte header, while the half and last-byte cuts keep it
    // whole, so its lump table still describes the full file and reaches beyond the bytes present.
    std::vector<Case> cases = {
        {"empty.bsp", {}, "too short"},
        {"short.bsp", std::vector<uint8_t>(map.begin(), map.begin() + 100), "too short"},
        {"ident.bsp", Header("PK\3\4", 46), "not a Quake 3 map"},
        {"version.bsp", Header("IBSP", 47), "version 47"},
        {"truncated.bsp", std::vector<uint8_t>(map.begin(), map.begin() + map.size() / 2), "past the end"},
        {"lastbyte.bsp", std::vector<uint8_t>(map.begin(), map.end() - 1), "past the end"},
    };
    std::vector<uint8_t> b = Header("IBSP", 46);
    // Offset 144 is the first byte after the header, and -16 is a whole multiple of the 16-byte
    // plane record, so the sign is the only thing wrong with this lump.
    SetLump(&b, 2, 144, -16);
    cases.push_back({"negative.bsp", b, "negative"});
    b = Header("IBSP", 46);
    // The 20 bytes really exist, so the lump lies inside the image and only its length is at
    // fault: 20 is not a multiple of 16.
    b.resize(144 + 20);
    SetLump(&b, 2, 144, 20);
    cases.push_back({"records.bsp", b, "not a multiple"});
    b = Header("IBSP", 46);
    // The end, 0x7ffffff0 + 40, is 2147483672 and exceeds the largest int32_t, 2147483647. A sum
    // kept in 32 bits could wrap negative and look as if it were inside the file.
    SetLump(&b, 7, 0x7ffffff0, 40);
    cases.push_back({"offset.bsp", b, "past the end"});
    b = Header("IBSP", 46);
    cases.push_back({"nomodels.bsp", b, "models"});
    // A brush whose sides run outside the side lump.
    b = map;
    int32_t brushOffset;
    // Lump 8 holds the brushes, and its entry starts at byte 72 with the offset.
    std::memcpy(&brushOffset, b.data() + 8 + 8 * 8, 4);
    const int32_t farSide = 0x7fffff00;
    // A brush record begins with the index of its first side, so this moves where the side range
    // starts and leaves the side count and shader as they were.
    std::memcpy(b.data() + brushOffset, &farSide, 4);
    cases.push_back({"brushside.bsp", b, "brush 0: sides"});
    // Entity text without its closing brace.
    b = map;
    int32_t entityOffset, entityLength;
    std::memcpy(&entityOffset, b.data() + 8, 4);
    std::memcpy(&entityLength, b.data() + 12, 4);
    // Blanking the braces instead of erasing them keeps the lump's length and the later offsets
    // valid, so the failure comes from parsing the text.
    for (int32_t i = entityOffset; i < entityOffset + entityLength; ++i)
        if (b[i] == '}') b[i] = ' ';
    cases.push_back({"entities.bsp", b, "entities"});
    for (const Case& c : cases) {
        const std::string path = TempPath(c.name);
        WriteFile(path, c.bytes);
        ExpectRefused(path, path, c.what);
    }
    ExpectRefused(TempPath("missing.bsp"), TempPath("missing.bsp"), "cannot open");
    // On POSIX systems a directory can be opened for reading, so a successful open alone does not
    // show that the path is a file.
    ExpectRefused(::testing::TempDir(), ::testing::TempDir(), "not a regular file");
}

TEST(BadInput, OversizedFile) {
    const std::string path = TempPath("huge.bsp");
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The file is 300 MiB of zeros, which has no valid ident either; expecting the size message
    // means the size must be judged before the contents.
    ASSERT_EQ(::ftruncate(fd, off_t{300} << 20), 0);  // sparse: no disk used
    ::close(fd);
    ExpectRefused(path, path, "more than");
    ::unlink(path.c_str());
}

TEST(BadInput, GarbledMapsNeverCrash) {
    const std::vector<uint8_t> map = ArchiveMember("maps/oa_dm1.bsp");
    ASSERT_GT(map.size(), 100000u);
    std::mt19937 random(11);
    int refused = 0;
    for (int k = 0; k < 40; ++k) {
        std::vector<uint8_t> bytes = map;
        // The count cycles through 1 to 8 with k. Even-numbered flips fall in the first 4096 bytes
        // and odd ones anywhere, so a round with a single flip always hits the start.
        const int flips = 1 + k % 8;
        for (int f = 0; f < flips; ++f) {
            // Mostly the header and the small lumps near the start, where a
            // flip changes the most.
            const std::size_t limit = f % 2 ? bytes.size() : 4096;
            bytes[std::uniform_int_distribution<std::size_t>(0, limit - 1)(random)] ^=
                static_cast<uint8_t>(1u << (random() % 8));
        }
        World world;
        std::string error;
        if (!world.LoadFromMemory(bytes.data(), bytes.size(), "garbled.bsp", &error)) {
            ++refused;
            EXPECT_EQ(error.rfind("garbled.bsp: ", 0), 0u) << error;
            EXPECT_EQ(world.BrushCount(), 0u);
        } else {
            // Damage that loading accepts may only matter once geometry is visited, so the
            // surviving map is traced too. The result is not compared, since a flip may have moved
            // the geometry.
            qmcol::TraceHit hit;
            world.Trace(Line(V(0, 0, 100), V(0, 0, -9999.9f)), nullptr, nullptr, &hit);
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(BadInput, BrokenArchives) {
    const std::vector<uint8_t> map = ArchiveMember("maps/oa_dm1.bsp");
    ASSERT_GT(map.size(), 100000u);
    // A small archive holding one map, compressed.
    const std::string good = TempPath("good.pk3");
    ::unlink(good.c_str());
    {
        int code = 0;
        zip_t* zip = zip_open(good.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(zip, nullptr);
        // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
        // zip_close, so the map bytes must outlive that call.
        zip_source_t* source = zip_source_buffer(zip, map.data(), map.size(), 0);
        ASSERT_GE(zip_file_add(zip, "maps/small.bsp", source, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    {
        // The intact archive must load first; otherwise the refusals below could come from how it
        // was built and not from the damage.
        World world;
        std::string error;
        EXPECT_TRUE(world.Load(good + ":maps/small.bsp", &error)) << error;
        EXPECT_GT(world.BrushCount(), 0u);
    }
    std::vector<uint8_t> zipBytes;
    {
        std::ifstream in(good, std::ios::binary);
        zipBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(zipBytes.size(), 1000u);

    ExpectRefused(good + ":maps/other.bsp", good, "no member maps/other.bsp");
    ExpectRefused(TempPath("missing.pk3") + ":maps/small.bsp", TempPath("missing.pk3"), "cannot open");

    const std::string notZip = TempPath("notzip.pk3");
    WriteFile(notZip, std::vector<uint8_t>(map.begin(), map.begin() + 5000));
    ExpectRefused(notZip + ":maps/small.bsp", notZip, "not a zip archive");

    const std::string cut = TempPath("cut.pk3");
    // A zip file keeps its central directory at the end, so the first half loses it.
    WriteFile(cut, std::vector<uint8_t>(zipBytes.begin(), zipBytes.begin() + zipBytes.size() / 2));
    ExpectRefused(cut + ":maps/small.bsp", cut, "");

    // Damage the compressed data in the middle: the member cannot be read.
    std::vector<uint8_t> damaged = zipBytes;
    // The single member's data fills nearly the whole archive, so a third of the way in lies
    // inside it. The directory at the end stays intact: the member is still found, but reading it
    // fails, and the error names the member as well as the archive.
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 64; ++i) damaged[i] ^= 0x5a;
    const std::string bad = TempPath("damaged.pk3");
    WriteFile(bad, damaged);
    ExpectRefused(bad + ":maps/small.bsp", bad + ":maps/small.bsp", "damaged");

    // An archive member that is not a map.
    const std::string other = TempPath("other.pk3");
    ::unlink(other.c_str());
    {
        int code = 0;
        zip_t* zip = zip_open(other.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(zip, nullptr);
        static const char text[] = "this is a text file, long enough to be more than a header's worth of bytes..."
                                   "...................................................................";
        zip_source_t* source = zip_source_buffer(zip, text, sizeof text, 0);
        ASSERT_GE(zip_file_add(zip, "maps/text.bsp", source, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    ExpectRefused(other + ":maps/text.bsp", other + ":maps/text.bsp", "not a Quake 3 map");
}

TEST(BadInput, PlainFileLoadsLikeTheArchiveMember) {
    const std::vector<uint8_t> map = ArchiveMember("maps/oa_dm1.bsp");
    ASSERT_GT(map.size(), 100000u);
    const std::string path = TempPath("plain.bsp");
    WriteFile(path, map);
    World plain, packed;
    std::string error;
    ASSERT_TRUE(plain.Load(path, &error)) << error;
    ASSERT_TRUE(packed.Load(MapPath("oa_dm1"), &error)) << error;
    EXPECT_EQ(plain.BrushCount(), packed.BrushCount());
    EXPECT_EQ(plain.MapEntities().size(), packed.MapEntities().size());
    qmcol::TraceHit a, b;
    plain.Trace(Line(V(280, 1416, -120), V(280, 1416, -10119.9f)), nullptr, nullptr, &a);
    packed.Trace(Line(V(280, 1416, -120), V(280, 1416, -10119.9f)), nullptr, nullptr, &b);
    EXPECT_TRUE(SameHit(a, b));
    // Two misses would also compare equal, so the trace has to have met something.
    EXPECT_LT(a.fraction, 1.0f);
    ::unlink(path.c_str());
}

TEST(BadInput, ClearAndReloadGiveMemoryBack) {
    World world;
    std::string error;
    ASSERT_TRUE(world.Load(MapPath("oa_dm1"), &error)) << error;
    const std::size_t loaded = world.MemoryBytes();
    const std::size_t brushes = world.BrushCount();
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(world.Load(MapPath("oa_dm1"), &error)) << error;
        // Exact equality means that a reload may neither add to the previous map nor keep spare
        // memory from it.
        EXPECT_EQ(world.MemoryBytes(), loaded);
        EXPECT_EQ(world.BrushCount(), brushes);
    }
    world.Clear();
    EXPECT_LT(world.MemoryBytes(), 1024u);
    EXPECT_EQ(world.BrushCount(), 0u);
}

}  // namespace
