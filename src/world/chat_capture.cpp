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
    if (type != SDK_CHAT_WHISPER) {
        PendingChat.text = text;
        PendingChat.relayLine = name + ":\t" + text;
        PendingChat.speakerSession = SdkGetInt(SDK_ATTR_CHAT_SESSION);
    }
    std::string line = type == SDK_CHAT_WHISPER
                           ? std::string(chatTypeLabels[SDK_CHAT_WHISPER]) + " " + name + ": " + text
                           : name + ": " + text;
    printLine(line);
    writeChatLogLine(line);
}

void onConsoleMessage() {
    const std::string text = SdkGetString(SDK_ATTR_CONSOLE_MESSAGE);
    // A console message may span lines (LF, CR LF or a bare CR between
    // them). Each is printed and logged as a line of its own under the
    // message's mark, so that no part of it can pass for a said line or a
    // session banner in chat.txt, nor hide the start of a line on screen.
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find_first_of("\r\n", start);
        const std::string line = text.substr(start, end - start);
        printLine("{TB}" + line);
        writeChatLogLine("global chat: " + line);
        if (end == std::string::npos) {
            return;
        }
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}
