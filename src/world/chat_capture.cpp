/*
 * Handles the bot's chat and console events. Each chat line is printed and logged. A chat line
 * that is not a whisper also fills the single PendingChat slot, replacing any line the main loop
 * has not taken yet. A console message is flattened to one line by consoleTextOnOneLine before it
 * is printed and logged. resetPendingChat and pendingChatIsEmpty let the main loop clear the slot
 * and test it.
 */
#include "world/chat_capture.h"

#include "console/operator_console.h"
#include "sdk/world_sdk.h"
#include "world/chat_log.h"

PendingChatSlot PendingChat;

void resetPendingChat() { PendingChat = PendingChatSlot{}; }

bool pendingChatIsEmpty() { return PendingChat.text == NO_MESSAGE_SENTINEL; }

void onChatLine() {
    int type = SdkGetInt(SDK_ATTR_CHAT_TYPE);
    std::string name = SdkGetString(SDK_ATTR_AVATAR_NAME);
    std::string text = SdkGetString(SDK_ATTR_CHAT_MESSAGE);
    // Whispers never reach the slot, so the main loop only ever sees said and broadcast lines, and
    // only the newest of them.
    if (type != SDK_CHAT_WHISPER) {
        PendingChat.text = text;
        PendingChat.relayLine = name + ":\t" + text;
        PendingChat.speakerSession = SdkGetInt(SDK_ATTR_CHAT_SESSION);
    }
    // Only a whisper carries its type label ("whisper from"); said and broadcast lines are written
    // alike as name, ": ", text.
    std::string line = type == SDK_CHAT_WHISPER
                           ? std::string(chatTypeLabels[SDK_CHAT_WHISPER]) + " " + name + ": " + text
                           : name + ": " + text;
    printLine(line);
    writeChatLogLine(line);
}

std::string consoleTextOnOneLine(const std::string& text) {
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through unchanged, except the mark byte itself, which is doubled
        // below.
        const bool control = (byte < 0x20 && c != '\t') || byte == 0x7F;
        if (!control && c != LINE_MARK[0]) {
            line += c;
            continue;
        }
        // Appended a character at a time: GCC 12 warns falsely (restrict)
        // on a text joined to a temporary string here.
        line += LINE_MARK[0];
        if (c == '\n') {
            line += 'n';
        } else if (c == '\r') {
            line += 'r';
        } else if (c == LINE_MARK[0]) {
            line += LINE_MARK[0];
        } else {
            // Any other control byte becomes the mark and two upper-case hex digits: ESC (0x1B)
            // becomes the mark followed by "1B".
            line += HEX[byte >> 4];
            line += HEX[byte & 0xF];
        }
    }
    return line;
}

void onConsoleMessage() {
    const std::string line = consoleTextOnOneLine(SdkGetString(SDK_ATTR_CONSOLE_MESSAGE));
    // The screen line gets the "{TB}" prefix and the log line the "global chat: " prefix.
    printLine("{TB}" + line);
    writeChatLogLine("global chat: " + line);
}
