#pragma once

// The relay's fast path. A relayed line costs each receiver an SdkSetString
// of the same console text and an SdkSendConsoleMessage; with the network
// backend both are answered here, in the caller's code, from what the
// backend offers (SdkBackend::consoleShortcut): a comparison of the text and
// one more session number appended to the message being gathered. Every
// other call, and every call to another backend, goes to the backend.
//
// Its gain, measured when it came in: in a stream of 12 000 lines a second to
// 1000 listeners, the bot's CPU per relayed line fell from 1.83-1.88 times
// the floor relay's (the least a relay can do, measured in the same run) to
// 1.64-1.85 times, with builds before and after run in turn.

#include <string>

#include "client/console_gathering.h"
#include "sdk/world_sdk.h"

namespace sdk_detail {

struct ConsoleShortcut {
    const std::string* text = nullptr;  // the console text as set; null: never in line
    ConsoleGathering* gathering;        // never null: one with no room when not in line
};
extern ConsoleShortcut consoleShortcut;

int setString(int attribute, const std::string& value);
int sendConsoleMessage(int session);

}  // namespace sdk_detail

inline int SdkSetString(int attribute, const std::string& value) {
    const std::string* text = sdk_detail::consoleShortcut.text;
    if (attribute == SDK_ATTR_CONSOLE_MESSAGE && text != nullptr && sameConsoleText(*text, value)) {
        return SDK_OK;
    }
    return sdk_detail::setString(attribute, value);
}

inline int SdkSendConsoleMessage(int session) {
    if (sdk_detail::consoleShortcut.gathering->join(session)) {
        return SDK_OK;
    }
    return sdk_detail::sendConsoleMessage(session);
}
