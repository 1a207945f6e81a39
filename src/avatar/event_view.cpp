/*
 * Turns one wire message into one line of output: humanEventLine gives readable text for a
 * terminal, jsonEventLine gives a JSON object for scripts. humanEventLine shows only arrivals,
 * departures, chat, console messages and errors, and returns std::nullopt for every other type,
 * AvatarMoved included, so the caller prints nothing for them. jsonEventLine always returns a
 * line: types it does not name become event "other" with their numeric type. Names and text go
 * through terminalText in the human form but are handed to JsonLine unchanged in the JSON form.
 */
#include "avatar/event_view.h"

#include "avatar/json_line.h"
#include "avatar/terminal_text.h"
#include "protocol/reason_text.h"

using wire::Message;
using wire::MessageType;

std::optional<std::string> humanEventLine(const Message& event, const ViewStyle& style) {
    // Shared by every case, so that each name and chat text is converted to the style's encoding
    // in the same way. Console messages go through consoleTerminalText instead, since that also
    // takes the colour setting and the message's red, green and blue.
    auto plain = [&style](const std::string& cp1251) {
        return terminalText(cp1251, style.encoding, false);
    };
    switch (event.type) {
        case MessageType::AvatarArrived:
            return "* " + plain(event.name) + " arrived (session " + std::to_string(event.session) +
                   ")";
        case MessageType::AvatarLeft:
            return "* " + plain(event.name) + " left";
        case MessageType::Chat:
            // chatType 2 is a whisper and 1 is addressed to all; any other value falls through to
            // the plain "name: text" form. These match the names that jsonEventLine uses for the
            // same numbers.
            if (event.chatType == 2) {
                return plain(event.name) + " whispers: " + plain(event.text);
            }
            if (event.chatType == 1) {
                return plain(event.name) + " (to all): " + plain(event.text);
            }
            return plain(event.name) + ": " + plain(event.text);
        case MessageType::ConsoleMessage:
            return consoleTerminalText(event.text, style.encoding, style.colored, event.red,
                                       event.green, event.blue);
        case MessageType::Error:
            // The numeric code is turned into text by reasonWithWords. The result follows the "!
            // server error " prefix.
            return "! server error " + reasonWithWords(event.code);
        default:
            return std::nullopt;
    }
}

std::string jsonEventLine(const Message& event) {
    JsonLine line;
    switch (event.type) {
        case MessageType::AvatarArrived:
            line.field("event", "arrived").field("session", event.session).field("name", event.name)
                .field("citizen", event.citizen).field("x", event.x).field("y", event.y)
                .field("z", event.z);
            break;
        case MessageType::AvatarMoved:
            line.field("event", "moved").field("session", event.session).field("x", event.x)
                .field("y", event.y).field("z", event.z);
            break;
        case MessageType::AvatarLeft:
            line.field("event", "left").field("session", event.session).field("name", event.name);
            break;
        case MessageType::Chat: {
            // Indexed by chatType: 0 "said", 1 "broadcast", 2 "whisper". The `< 3` guard keeps
            // larger values out of the table, so chatType 5 becomes "other".
            static const char* const TYPES[] = {"said", "broadcast", "whisper"};
            line.field("event", "chat").field("type", event.chatType < 3 ? TYPES[event.chatType] : "other")
                .field("session", event.session).field("name", event.name).field("text", event.text);
            break;
        }
        case MessageType::ConsoleMessage:
            line.field("event", "console").field("text", event.text).field("red", event.red)
                .field("green", event.green).field("blue", event.blue);
            break;
        case MessageType::Error:
            line.field("event", "error").field("reason", event.code);
            break;
        default:
            // The numeric value of the message type is written, so a script can still tell unnamed
            // types apart.
            line.field("event", "other").field("type", static_cast<int>(event.type));
            break;
    }
    return line.str();
}
