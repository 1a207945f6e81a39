/*
 * Builds the live map's events as JSON text by string concatenation, one object per event with a
 * "type" field first. Every name or text passes through jsonText, which converts it from
 * Windows-1251 to UTF-8 and escapes it. sseFrame then wraps a finished object as one Server-Sent
 * Event. The functions keep no state and can be called in any order.
 */
#include "server/map/map_events.h"

#include <cstdio>

#include "text/cp1251.h"

namespace {

// Works on UTF-8 bytes one at a time, so every byte of a multi-byte sequence (0x80 and up) passes
// through unchanged and only ASCII can need escaping. The switch tests the char, but the range
// check uses the unsigned byte, because a signed char from 0x80 up would be negative and would
// fall below 0x20.
void appendEscaped(std::string& out, std::string_view utf8) {
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || c == '<' || c == '>' || c == '&' || byte == 0x7f) {
                    char escaped[8];
                    // Six characters plus the terminator fit in eight bytes, and the byte is below
                    // 0x100, so the escape is never cut short.
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
}

// Begins with a comma so it can follow an earlier field: position(1, -2, 3) gives
// ,"x":1,"y":-2,"z":3.
std::string position(int x, int y, int z) {
    return ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"z\":" + std::to_string(z);
}

}  // namespace

std::string jsonText(std::string_view cp1251) {
    std::string out = "\"";
    appendEscaped(out, cp1251ToUtf8(cp1251));
    out += '"';
    return out;
}

// GCC 12 at -O3 warns that the string concatenation below may overlap in a
// memcpy with an impossible length (-Wrestrict, its bug 105329): a false alarm
// of the inlined std::string code, silenced for this one function. Clang has
// no such warning and would complain of the unknown name.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string helloEvent(const std::vector<std::string>& worlds, int hearingRange) {
    std::string out = "{\"type\":\"hello\",\"worlds\":[";
    for (std::size_t i = 0; i < worlds.size(); ++i) {
        // A comma precedes every element but the first, so an empty list gives "worlds":[].
        out += (i == 0 ? "" : ",") + jsonText(worlds[i]);
    }
    return out + "],\"range\":" + std::to_string(hearingRange) + "}";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::string readyEvent() {
    return "{\"type\":\"ready\"}";
}

std::string arrivedEvent(const ObservedAvatar& avatar) {
    return "{\"type\":\"arrived\",\"session\":" + std::to_string(avatar.session) +
           ",\"citizen\":" + std::to_string(avatar.citizen) +
           ",\"bot\":" + (avatar.bot ? "true" : "false") + ",\"name\":" + jsonText(avatar.name) +
           ",\"world\":" + jsonText(avatar.world) + position(avatar.x, avatar.y, avatar.z) +
           (avatar.away ? ",\"away\":true}" : "}");
}

std::string awayEvent(int session, bool away) {
    return "{\"type\":\"away\",\"session\":" + std::to_string(session) +
           ",\"away\":" + (away ? "true" : "false") + "}";
}

std::string movedEvent(int session, int x, int y, int z) {
    return "{\"type\":\"moved\",\"session\":" + std::to_string(session) + position(x, y, z) + "}";
}

std::string leftEvent(int session) {
    return "{\"type\":\"left\",\"session\":" + std::to_string(session) + "}";
}

std::string saidEvent(int session, std::string_view text) {
    return "{\"type\":\"said\",\"session\":" + std::to_string(session) +
           ",\"text\":" + jsonText(text) + "}";
}

std::string consoleEvent(int sender, int speaker, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue, std::string_view text,
                         const std::vector<int>& receivers) {
    std::string out = "{\"type\":\"console\",\"sender\":" + std::to_string(sender) +
                      ",\"speaker\":" + std::to_string(speaker) + ",\"rgb\":[" +
                      std::to_string(red) + "," + std::to_string(green) + "," +
                      std::to_string(blue) + "],\"text\":" + jsonText(text) + ",\"to\":[";
    // Reserves about six characters per receiver; this is only an estimate, and longer numbers
    // make the string grow again.
    out.reserve(out.size() + receivers.size() * 6 + 2);
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += std::to_string(receivers[i]);
    }
    return out + "]}";
}

// The blank line ends the event. A line break inside json would split it, and jsonText escapes
// every one found in texts.
std::string sseFrame(std::string_view json) {
    std::string out;
    out.reserve(json.size() + 8);
    out += "data: ";
    out += json;
    out += "\n\n";
    return out;
}
