// The entity lump: plain text, a sequence of blocks
//     { "key" "value" ... }
// with the class name under "classname" and the position under "origin"
// ("x y z"). Map compilers quote every token; bare words are accepted too, and
// // comments are skipped, as map tools write them. A NUL byte ends the text
// (compilers terminate the lump with one).
#include <charconv>
#include <cstring>

#include "collision_local.h"

namespace qmcol::detail {
namespace {

struct Tokens {
    const char* at;
    const char* end;

    // Next token into `out`; false at the end of the text. Quoted tokens set
    // `quoted` so that a quoted "{" is a value, not a brace.
    bool Next(std::string* out, bool* quoted, std::string* error) {
        for (;;) {
            while (at < end && *at != '\0' && static_cast<unsigned char>(*at) <= ' ') ++at;
            if (at + 1 < end && at[0] == '/' && at[1] == '/') {
                while (at < end && *at != '\n' && *at != '\0') ++at;
                continue;
            }
            break;
        }
        if (at >= end || *at == '\0') return false;
        *quoted = false;
        if (*at == '"') {
            const char* close = static_cast<const char*>(std::memchr(at + 1, '"', static_cast<std::size_t>(end - at - 1)));
            const char* nul = static_cast<const char*>(std::memchr(at + 1, '\0', static_cast<std::size_t>(end - at - 1)));
            if (close == nullptr || (nul != nullptr && nul < close)) {
                *error = "unterminated quoted string";
                return false;
            }
            out->assign(at + 1, close);
            at = close + 1;
            *quoted = true;
            return true;
        }
        if (*at == '{' || *at == '}') {
            out->assign(at, 1);
            ++at;
            return true;
        }
        const char* start = at;
        while (at < end && static_cast<unsigned char>(*at) > ' ' && *at != '{' && *at != '}' && *at != '"') ++at;
        out->assign(start, at);
        return true;
    }
};

Vec3 ParseVector(const std::string& text) {
    float v[3] = {0, 0, 0};
    const char* p = text.data();
    const char* end = p + text.size();
    for (float& c : v) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        const auto [next, ec] = std::from_chars(p, end, c);
        if (ec != std::errc{}) return {0, 0, 0};
        p = next;
    }
    return {v[0], v[1], v[2]};
}

}  // namespace

bool ParseEntityText(const char* text, std::size_t length, std::vector<MapEntity>* entities, std::string* error) {
    Tokens tokens{text, text + length};
    std::string token, value;
    bool quoted = false;
    std::string why;
    while (tokens.Next(&token, &quoted, &why)) {
        const std::string where = "entity " + std::to_string(entities->size());
        if (quoted || token != "{") {
            *error = where + ": expected '{', found \"" + token.substr(0, 32) + "\"";
            return false;
        }
        MapEntity entity;
        for (;;) {
            if (!tokens.Next(&token, &quoted, &why)) {
                *error = where + ": " + (why.empty() ? "missing '}' at the end of the text" : why);
                return false;
            }
            if (!quoted && token == "}") break;
            if (!quoted && token == "{") {
                *error = where + ": '{' inside an entity";
                return false;
            }
            if (!tokens.Next(&value, &quoted, &why) || (!quoted && (value == "{" || value == "}"))) {
                *error = where + ": key \"" + token.substr(0, 32) + "\" has no value" + (why.empty() ? "" : " (" + why + ")");
                return false;
            }
            if (token == "classname") entity.className = value;
            if (token == "origin") entity.origin = ParseVector(value);
            entity.keyValues.emplace_back(token, value);
        }
        entities->push_back(std::move(entity));
    }
    if (!why.empty()) {
        *error = "entity " + std::to_string(entities->size()) + ": " + why;
        return false;
    }
    return true;
}

}  // namespace qmcol::detail
