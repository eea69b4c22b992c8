// image.*: a small drawing library for scripts, enough for a top-down picture
// of a map with a legend: RGB pictures in memory, pixels, lines, points,
// filled rectangles, text in a built-in 5x7 font, and PNG files under the
// data root (--data), refusing names that leave it as file.* does.
//
// Coordinates are pixels, x to the right and y down from the top-left corner,
// floored from any number; whatever falls outside the picture is clipped, so
// a script can draw without checking bounds. Colours are numbers 0xRRGGBB.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "filesystem/safe_path.h"
#include "host_libs_local.h"
#include "image/png_file.h"

namespace qmhost {

namespace {

const char* kImageType = "quillmoor.Image";
// Largest side [px]: a picture of 4096 x 4096 is 48 MiB, plenty for a map.
const int kMaxSide = 4096;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    void Set(int x, int y, uint32_t color) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        p[0] = static_cast<uint8_t>(color >> 16);
        p[1] = static_cast<uint8_t>(color >> 8);
        p[2] = static_cast<uint8_t>(color);
    }
    void Fill(int x, int y, int w, int h, uint32_t color) {
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min<long long>(static_cast<long long>(x) + w, width);
        const int y1 = std::min<long long>(static_cast<long long>(y) + h, height);
        for (int yy = y0; yy < y1; ++yy)
            for (int xx = x0; xx < x1; ++xx) Set(xx, yy, color);
    }
};

// The printable ASCII characters 32..126, five columns each, bit 0 the top
// row of seven: the classic public-domain 5x7 character set of LCD panels.
const uint8_t kFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x08, 0x2A, 0x1C, 0x08},
};
// A glyph is 5 columns and one blank [px, before scaling].
const int kAdvance = 6;

// A coordinate: any finite number, floored; huge values are clamped well
// outside every picture so that arithmetic on them cannot overflow.
int CheckCoordinate(lua_State* L, int index) {
    const double v = luaL_checknumber(L, index);
    if (std::isnan(v)) return -1000000;
    return static_cast<int>(std::floor(std::clamp(v, -1.0e6, 1.0e6)));
}

uint32_t CheckColor(lua_State* L, int index) {
    const double v = luaL_checknumber(L, index);
    if (!(v >= 0)) return 0;
    return static_cast<uint32_t>(std::min(v, 16777215.0));
}

Picture* CheckPicture(lua_State* L) { return *static_cast<Picture**>(luaL_checkudata(L, 1, kImageType)); }

// A new userdata holding `picture` (taken over; may be null until filled
// in), with the Image metatable.
void PushPicture(lua_State* L, Picture* picture) {
    auto** slot = static_cast<Picture**>(lua_newuserdata(L, sizeof(Picture*)));
    *slot = picture;
    luaL_getmetatable(L, kImageType);
    lua_setmetatable(L, -2);
}

int ImageNew(lua_State* L) {
    const int width = static_cast<int>(luaL_checkinteger(L, 1));
    const int height = static_cast<int>(luaL_checkinteger(L, 2));
    const uint32_t color = lua_isnoneornil(L, 3) ? 0 : CheckColor(L, 3);
    luaL_argcheck(L, width >= 1 && width <= kMaxSide, 1, "width must be 1..4096");
    luaL_argcheck(L, height >= 1 && height <= kMaxSide, 2, "height must be 1..4096");
    // The slot is made first, empty, so that a failed allocation leaves
    // nothing for the collector to free twice.
    PushPicture(L, nullptr);
    auto* picture = new Picture;
    *static_cast<Picture**>(lua_touserdata(L, -1)) = picture;
    picture->width = width;
    picture->height = height;
    picture->rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    picture->Fill(0, 0, width, height, color);
    return 1;
}

int ImageGc(lua_State* L) {
    auto** slot = static_cast<Picture**>(luaL_checkudata(L, 1, kImageType));
    delete *slot;
    *slot = nullptr;
    return 0;
}

int ImageGetSize(lua_State* L) {
    const Picture* p = CheckPicture(L);
    lua_pushinteger(L, p->width);
    lua_pushinteger(L, p->height);
    return 2;
}

int ImageSetPixel(lua_State* L) {
    Picture* p = CheckPicture(L);
    const int x = CheckCoordinate(L, 2), y = CheckCoordinate(L, 3);
    p->Set(x, y, CheckColor(L, 4));
    return 0;
}

int ImageGetPixel(lua_State* L) {
    const Picture* p = CheckPicture(L);
    const int x = CheckCoordinate(L, 2), y = CheckCoordinate(L, 3);
    if (x < 0 || y < 0 || x >= p->width || y >= p->height) {
        lua_pushnil(L);
        return 1;
    }
    const uint8_t* c = &p->rgb[(static_cast<std::size_t>(y) * p->width + x) * 3];
    lua_pushinteger(L, (c[0] << 16) | (c[1] << 8) | c[2]);
    return 1;
}

int ImageFillRect(lua_State* L) {
    Picture* p = CheckPicture(L);
    const int x = CheckCoordinate(L, 2), y = CheckCoordinate(L, 3);
    const int w = CheckCoordinate(L, 4), h = CheckCoordinate(L, 5);
    p->Fill(x, y, w, h, CheckColor(L, 6));
    return 0;
}

// A square of side `size` centred on (x, y).
void Dot(Picture* p, int x, int y, int size, uint32_t color) {
    const int half = (size - 1) / 2;
    p->Fill(x - half, y - half, size, size, color);
}

int ImagePoint(lua_State* L) {
    Picture* p = CheckPicture(L);
    const int x = CheckCoordinate(L, 2), y = CheckCoordinate(L, 3);
    const uint32_t color = CheckColor(L, 4);
    const int size = static_cast<int>(std::clamp<lua_Integer>(luaL_optinteger(L, 5, 1), 1, 64));
    Dot(p, x, y, size, color);
    return 0;
}

int ImageLine(lua_State* L) {
    Picture* p = CheckPicture(L);
    int x0 = CheckCoordinate(L, 2), y0 = CheckCoordinate(L, 3);
    const int x1 = CheckCoordinate(L, 4), y1 = CheckCoordinate(L, 5);
    const uint32_t color = CheckColor(L, 6);
    const int width = static_cast<int>(std::clamp<lua_Integer>(luaL_optinteger(L, 7, 1), 1, 64));
    // Bresenham: every pixel the line passes, both ends included.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (long long steps = 0; steps <= 4000000; ++steps) {
        Dot(p, x0, y0, width, color);
        if (x0 == x1 && y0 == y1) break;
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
    return 0;
}

int ImageText(lua_State* L) {
    Picture* p = CheckPicture(L);
    const int x = CheckCoordinate(L, 2), y = CheckCoordinate(L, 3);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 4, &length);
    const uint32_t color = CheckColor(L, 5);
    const int scale = static_cast<int>(std::clamp<lua_Integer>(luaL_optinteger(L, 6, 1), 1, 16));
    int pen = x;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126) c = '?';
        for (int column = 0; column < 5; ++column)
            for (int row = 0; row < 7; ++row)
                if (kFont[c - 32][column] & (1 << row))
                    p->Fill(pen + column * scale, y + row * scale, scale, scale, color);
        pen += kAdvance * scale;
    }
    lua_pushinteger(L, pen - x);  // the width written [px]
    return 1;
}

bool ResolveName(lua_State* L, int index, std::string* path) {
    size_t length = 0;
    const char* name = luaL_checklstring(L, index, &length);
    return qmfs::ResolveUnderRoot(ContextOf(L)->dataRoot, std::string_view(name, length), path);
}

int ImageSave(lua_State* L) {
    const Picture* p = CheckPicture(L);
    std::string path;
    if (!ResolveName(L, 2, &path)) {
        lua_pushnil(L);
        lua_pushstring(L, "name leaves the data folder");
        return 2;
    }
    const std::string& root = ContextOf(L)->dataRoot;
    ::mkdir(root.c_str(), 0755);
    for (std::size_t i = path.find('/', root.size() + 1); i != std::string::npos; i = path.find('/', i + 1))
        ::mkdir(path.substr(0, i).c_str(), 0755);
    std::string error;
    if (!qmimg::WritePng(path, p->width, p->height, p->rgb, &error)) {
        lua_pushnil(L);
        lua_pushstring(L, error.c_str());
        return 2;
    }
    lua_pushstring(L, path.c_str());
    return 1;
}

int ImageLoad(lua_State* L) {
    std::string path;
    if (!ResolveName(L, 1, &path)) {
        lua_pushnil(L);
        lua_pushstring(L, "name leaves the data folder");
        return 2;
    }
    // The userdata first, as in ImageNew: the collector frees what it holds.
    PushPicture(L, nullptr);
    auto* picture = new Picture;
    *static_cast<Picture**>(lua_touserdata(L, -1)) = picture;
    std::string error;
    if (!qmimg::ReadPng(path, &picture->width, &picture->height, &picture->rgb, &error,
                        static_cast<long long>(kMaxSide) * kMaxSide)) {
        lua_pushnil(L);
        lua_pushstring(L, error.c_str());
        return 2;
    }
    return 1;
}

}  // namespace

void OpenImageLibrary(lua_State* L, HostContext* context) {
    luaL_newmetatable(L, kImageType);
    const luaL_Reg methods[] = {{"GetSize", ImageGetSize},   {"SetPixel", ImageSetPixel}, {"GetPixel", ImageGetPixel},
                                {"FillRect", ImageFillRect}, {"Point", ImagePoint},       {"Line", ImageLine},
                                {"Text", ImageText},         {"Save", nullptr},           {nullptr, nullptr}};
    lua_newtable(L);
    for (const luaL_Reg* m = methods; m->name; ++m) {
        if (m->func) {
            lua_pushcfunction(L, m->func);
        } else {
            // Save needs the data root: a closure over the context.
            lua_pushlightuserdata(L, context);
            lua_pushcclosure(L, ImageSave, 1);
        }
        lua_setfield(L, -2, m->name);
    }
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ImageGc);
    lua_setfield(L, -2, "__gc");
    lua_pushstring(L, "Image");
    lua_setfield(L, -2, "__name");
    lua_pop(L, 1);
    const luaL_Reg imageFunctions[] = {{"New", ImageNew}, {"Load", ImageLoad}, {nullptr, nullptr}};
    SetLibrary(L, "image", imageFunctions, context);
}

}  // namespace qmhost
