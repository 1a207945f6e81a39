/*
 * Runs the bot's turns. Each turn lets the SDK deliver events, then takes the one waiting chat
 * line. It runs any help, color or global command it carries, saving personal settings when the
 * dispatch returns nonzero. It then relays the line to far-off avatars in the speaker's color and
 * marks the line handled. The loop checks an atomic stop flag only between turns, so a stop
 * request lets the current turn finish before the output is flushed.
 */
#include "relay/main_loop.h"

#include <atomic>
#include <cstdint>

#include "app/service_status.h"
#include "app/startup_config.h"
#include "app/world_session.h"
#include "platform/process.h"
#include "relay/color_command.h"
#include "relay/console_line.h"
#include "relay/help_global_commands.h"
#include "relay/personal_settings.h"
#include "sdk/world_sdk.h"
#include "text/cp1251.h"
#include "world/avatar_roster.h"
#include "world/chat_capture.h"

namespace {

bool isColorCommand(const std::string& line) {
    // Only the first two characters are checked, so "!c", "!color 1" and "!Cyan" all go to the
    // color handler.
    return line.size() >= 2 && line[0] == '!' && cp1251ToLower(line[1]) == 'c';
}

bool isGlobalCommand(const std::string& line) {
    // A prefix match: "!GLOBAL" and "!globaloff" both qualify, and so does "!global" with any
    // trailing text.
    return line.size() >= 7 && equalsIgnoreCase(line.substr(0, 7), "!global");
}

// Runs the command the line may carry and returns the dispatch result: the
// color command's own result, or 1 when a global-chat flag was changed.
int dispatchCommand(int speaker, const std::string& line) {
    int result = 0;
    const int session = AvatarRoster.sessions[speaker];
    if ((equalsIgnoreCase(line, "!h") || equalsIgnoreCase(line, "!help")) &&
        hasCommandRights(speaker)) {
        handleHelpCommand(speaker);
    }
    if (isColorCommand(line) && hasCommandRights(speaker) && StartupConfig.colorsAllowed) {
        result = handleColorCommand(speaker, line);
        // A result of 0 means the line was not understood, so the usage follows the error; -1
        // means the color is too hard to read on a white background.
        if (result == 0) {
            sendConsoleLine(session, BLACK, ru("Ошибка! Команда не распознана. Использование:"));
            sendColorUsage(session, AvatarRoster.citizens[speaker]);
        } else if (result == -1) {
            sendConsoleLine(
                session, BLACK,
                ru("Заданный цвет слишком плохо видно на белом фоне. Попробуйте другой."));
        }
    }
    if (isGlobalCommand(line) && hasCommandRights(speaker)) {
        handleGlobalCommand(speaker, line, result);
    }
    return result;
}

// Farther than RELAY_DISTANCE along one axis; computed in 64 bits so that no
// pair of 32-bit coordinates can overflow.
bool beyondRelayDistance(int a, int b) {
    // With 32-bit ints, 2000000000 minus -2000000000 would overflow; in 64 bits it is 4000000000,
    // well beyond 20000.
    std::int64_t difference = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
    return difference > RELAY_DISTANCE || difference < -RELAY_DISTANCE;
}

}  // namespace

bool hasCommandRights(int rosterIndex) {
    // rfind with position 0 tests only the first character, so an empty name gives npos and no
    // rights unless the citizen number is nonzero.
    return AvatarRoster.citizens[rosterIndex] != 0 ||
           AvatarRoster.names[rosterIndex].rfind('[', 0) == 0;
}

void relayPendingLine(int speaker) {
    const int citizen = AvatarRoster.citizens[speaker];
    int speakerOff = 0;
    Rgb color = BLACK;
    // Color and speaker flag come from the settings only for citizens with a globalOff entry;
    // everyone else relays in black.
    if (const int* flag = PersonalSettings.globalOff.find(citizen)) {
        speakerOff = *flag;
        color =
            Rgb{PersonalSettings.red.valueOr0(citizen), PersonalSettings.green.valueOr0(citizen),
                PersonalSettings.blue.valueOr0(citizen)};
    }
    // Set before the early return, so the color attributes change even when nothing is sent; the
    // per-receiver sends below reuse them.
    setConsoleColor(color);
    if (speakerOff != 0) {
        return;
    }
    bool relayed = false;
    // Nothing moves while a line is relayed: the speaker's place is read once.
    const int x = AvatarRoster.x[speaker], y = AvatarRoster.y[speaker], z = AvatarRoster.z[speaker];
    for (int j = 0; j < AvatarRoster.size(); ++j) {
        if (j == speaker) {
            continue;
        }
        // The distance first: it costs less than looking the receiver up.
        if (!beyondRelayDistance(x, AvatarRoster.x[j]) &&
            !beyondRelayDistance(y, AvatarRoster.y[j]) &&
            !beyondRelayDistance(z, AvatarRoster.z[j])) {
            continue;
        }
        const int* receiverOff = PersonalSettings.globalOff.find(AvatarRoster.citizens[j]);
        // Any nonzero speaker flag stops the relay, but a receiver is skipped only when its flag
        // is exactly 1.
        if (receiverOff != nullptr && *receiverOff == 1) {
            continue;
        }
        // Every receiver gets the same text, so with the network backend the message set here is
        // compared, not set again.
        sendConsoleLine(AvatarRoster.sessions[j], PendingChat.relayLine);
        relayed = true;
    }
    if (relayed) {
        noteLineRelayed();
    }
}

void runMainLoopTurn() {
    SdkProcessEvents(0);
    keepServiceInformed();
    retryAskedWorld();
    if (!pendingChatIsEmpty()) {
        noteLineHeard();
        int speaker = indexOfSession(PendingChat.speakerSession);
        // A speaker who is not in the roster gets neither command handling nor relay.
        if (speaker != -1) {
            const std::string line = PendingChat.text;
            // Any nonzero result writes the settings file before the line is relayed.
            if (dispatchCommand(speaker, line) != 0) {
                savePersonalSettings();
            }
            relayPendingLine(speaker);
        }
    }
    // Emptied on every turn, including turns where the speaker was not found.
    PendingChat.text = NO_MESSAGE_SENTINEL;
}

namespace {

// Atomic because the stop callback may run outside the loop's own flow.
std::atomic<bool> stopRequested{false};

void requestStop() {
    stopRequested = true;
}

}  // namespace

void runMainLoop() {
    onStopRequest(requestStop, false);
    while (!stopRequested) {
        runMainLoopTurn();
    }
    // Gives the world up to STOP_FLUSH_MS to take what the last turn queued.
    SdkFlushOutput(STOP_FLUSH_MS);
}
