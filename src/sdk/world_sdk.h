#pragma once

// The world-client SDK as the bot sees it: free functions over one current bot
// instance. Every operation forwards to the installed backend
// (sdk/sdk_backend.h): the network backend by default, a scripted one in tests.
//
// Results are reason codes (protocol/reason_codes.h), 0 meaning success. Event
// handlers run only inside SdkProcessEvents and read the event being delivered
// with SdkGetInt and SdkGetString.

#include <string>

#include "protocol/reason_codes.h"

// The build number that SdkInitialise accepts.
inline constexpr int SDK_BUILD = 93;

// Attributes set before login.
inline constexpr int SDK_ATTR_LOGIN_NAME = 0;           // text: the bot's name
inline constexpr int SDK_ATTR_LOGIN_OWNER = 2;          // integer: owner's citizen number
inline constexpr int SDK_ATTR_LOGIN_PASSWORD = 3;       // text: privilege password
inline constexpr int SDK_ATTR_LOGIN_APPLICATION = 6;    // text: application name
inline constexpr int SDK_ATTR_LOGIN_HEAR_ALL = 328;     // bool: hear every said line of the world
// Attributes of the bot's own position, applied by SdkCommitState.
inline constexpr int SDK_ATTR_MY_EAST_WEST = 198;       // west positive
inline constexpr int SDK_ATTR_MY_ALTITUDE = 199;
inline constexpr int SDK_ATTR_MY_NORTH_SOUTH = 200;     // north positive
inline constexpr int SDK_ATTR_MY_HEADING = 201;
inline constexpr int SDK_ATTR_MY_GESTURE = 203;
// Attributes of avatar events.
inline constexpr int SDK_ATTR_AVATAR_SESSION = 206;
inline constexpr int SDK_ATTR_AVATAR_NAME = 207;        // also the speaker's name of a chat event
inline constexpr int SDK_ATTR_AVATAR_X = 208;
inline constexpr int SDK_ATTR_AVATAR_Y = 209;
inline constexpr int SDK_ATTR_AVATAR_Z = 210;
inline constexpr int SDK_ATTR_AVATAR_CITIZEN = 218;
// Attributes of chat events.
inline constexpr int SDK_ATTR_CHAT_SESSION = 222;
inline constexpr int SDK_ATTR_CHAT_MESSAGE = 223;
inline constexpr int SDK_ATTR_CHAT_TYPE = 251;
// Attributes of console messages, sent and received.
inline constexpr int SDK_ATTR_CONSOLE_RED = 329;
inline constexpr int SDK_ATTR_CONSOLE_GREEN = 330;
inline constexpr int SDK_ATTR_CONSOLE_BLUE = 331;
inline constexpr int SDK_ATTR_CONSOLE_MESSAGE = 334;

// Chat types (attribute 251).
inline constexpr int SDK_CHAT_SAID = 0;
inline constexpr int SDK_CHAT_BROADCAST = 1;
inline constexpr int SDK_CHAT_WHISPER = 2;

// Event numbers.
inline constexpr int SDK_EVENT_AVATAR_ARRIVED = 0;
inline constexpr int SDK_EVENT_AVATAR_MOVED = 1;
inline constexpr int SDK_EVENT_AVATAR_LEFT = 2;
inline constexpr int SDK_EVENT_CHAT = 6;
inline constexpr int SDK_EVENT_CONSOLE_MESSAGE = 29;

using SdkEventHandler = void (*)();

int SdkInitialise(int build);
int SdkSetEventHandler(int event, SdkEventHandler handler);
int SdkCreateInstance(const std::string& address, int port, int reserved);
int SdkSetInt(int attribute, int value);
inline int SdkSetString(int attribute, const std::string& value);
int SdkSetBool(int attribute, int value);
int SdkLogin();
int SdkEnterWorld(const std::string& world);
int SdkCommitState();
int SdkProcessEvents(int argument);
// Before SdkLogin: keeps what is needed to resume the session after a
// restart in the file at `path` (readable by its owner only), and resumes
// from it when it names this world and citizen.
int SdkKeepSessionIn(const std::string& path);
// Sends what waits to be sent, waiting up to the timeout; for a program that
// is about to end.
int SdkFlushOutput(int timeoutMs);
int SdkGetInt(int attribute);
// The text stays valid at least until the next SdkProcessEvents call.
const char* SdkGetString(int attribute);
inline int SdkSendConsoleMessage(int session);

// SdkSetString and SdkSendConsoleMessage are defined in line there: the
// relay's two calls per receiver are answered in the caller's code.
#include "sdk/console_shortcut.h"
