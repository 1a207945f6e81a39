#pragma once

// Chat lines and console messages that reach the bot: printed, logged, and
// (chat lines other than whispers) handed to the main loop in PendingChat.

#include <array>
#include <string>

// Marks an empty PendingChat. Users are not expected to type it; a chat text
// equal to it counts as no line.
inline constexpr const char* NO_MESSAGE_SENTINEL = "Tb7qNoMsg4zR2xWk9Lp3VhJ8sYd";

// The words of the chat types said (0), broadcasted (1) and whisper from (2).
inline constexpr std::array<const char*, 3> chatTypeLabels = {"said", "broadcasted",
                                                              "whisper from"};

// The one-slot hand-over of the last chat line to the main loop.
struct PendingChatSlot {
    std::string text = NO_MESSAGE_SENTINEL;  // the waiting text, or the sentinel
    int speakerSession = -1;
    std::string relayLine;  // speaker's name, ":\t", the text
};

extern PendingChatSlot PendingChat;

void resetPendingChat();
bool pendingChatIsEmpty();

// A console message may span lines; each is printed and logged as one line,
// so that no part of it can pass for a said line or a session banner, nor
// hide the start of a line on screen. Its line ends become marks that begin
// with the pilcrow (0xB6 in Windows-1251): LF is "¶n", CR "¶r", a pilcrow of
// the text itself "¶¶", and any other control byte but TAB (which the
// protocol never lets through) "¶" and two hexadecimal digits. The marks
// read back into the text without doubt. Names and said lines hold no
// control byte, so they are written as they are.
inline constexpr char LINE_MARK[] = "\xB6";
std::string consoleTextOnOneLine(const std::string& text);

// Event handlers: chat line (6) and console message to the bot (29).
void onChatLine();
void onConsoleMessage();
