// The world's rules for what is said: who hears a said, whispered or
// broadcast line, and who receives a bot's console message.

#include <cstdint>
#include <optional>

#include "protocol/reason_codes.h"
#include "server/world_rules.h"

using wire::Message;
using wire::MessageType;

namespace {

// The difference is taken in 64 bits so that extreme coordinates cannot overflow, and the range is
// inclusive: a=10, b=4, range 6 gives difference 6, which is within.
bool within(int a, int b, int range) {
    const std::int64_t difference = static_cast<std::int64_t>(a) - b;
    return difference <= range && difference >= -static_cast<std::int64_t>(range);
}

}  // namespace

// A listener with hearAll hears everyone in the place. Otherwise each axis is checked on its own,
// so the hearing zone is a cube around the speaker, not a sphere.
bool WorldRules::hears(const Avatar& listener, const Avatar& speaker) const {
    return listener.hearAll || (within(listener.x, speaker.x, config_.hearingRange) &&
                                within(listener.y, speaker.y, config_.hearingRange) &&
                                within(listener.z, speaker.z, config_.hearingRange));
}

void WorldRules::handleChat(Avatar& avatar, const Message& message) {
    Connection& connection = *avatar.connection;
    // Bad text is refused before the rate check, so it uses up none of the allowance.
    if (message.text.empty() || !wire::isCleanText(message.text, false)) {
        refuse(connection, message.type, SDK_RC_INVALID_TEXT);
        return;
    }
    Avatar* target = nullptr;
    if (message.type == MessageType::Whisper) {
        // inPlace returns nothing for a session in another place or on a dropped connection, so a
        // whisper only reaches someone present here.
        target = inPlace(message.session, avatar.place);
        if (target == nullptr || target == &avatar) {
            refuse(connection, message.type, SDK_RC_NO_SUCH_SESSION);
            return;
        }
    }
    // Tourists, meaning neither a citizen nor a bot, may say and whisper but not broadcast.
    if (message.type == MessageType::Broadcast && avatar.citizen == 0 && !avatar.bot) {
        refuse(connection, message.type, SDK_RC_NOT_ALLOWED);
        return;
    }
    // Only lines that would reach someone use up the allowance.
    if (!allowed(avatar, avatar.chatLines, AddressAllowances::Action::Line)) {
        refuse(connection, message.type, SDK_RC_RATE_LIMITED);
        return;
    }
    const Message chat = wire::chat(avatar.session, avatar.name, message.text,
                                    message.type == MessageType::Whisper     ? 2
                                    : message.type == MessageType::Broadcast ? 1
                                                                             : 0);
    std::string frame;
    wire::encodeFrame(chat, frame);
    // A whisper goes to its target alone and is not counted in linesSaid, so linesLost never
    // counts it among a gone session's missed lines.
    if (target != nullptr) {
        send(*target, frame);
        return;
    }
    Place& place = places_[avatar.place];
    // This count serves rememberEnded and linesLost, which subtract the value at a session's end
    // from the current one.
    ++place.linesSaid;
    // A broadcast reaches every member but the speaker, at any distance.
    if (chat.chatType == 1) {
        for (int member : place.members) {
            if (member != connection.id) {
                send(avatars_[member], frame);
            }
        }
    } else {
        // Those who hear all, then those near enough (each once).
        for (int member : place.hearAll) {
            if (member != connection.id) {
                send(avatars_[member], frame);
            }
        }
        // The grid only yields candidates near the speaker; hears makes the exact range check, and
        // hearAll members are skipped because the loop above already sent to them.
        place.grid.forEachNear(avatar.x, avatar.y, avatar.z, [&](int member) {
            Avatar& other = avatars_[member];
            if (member != connection.id && !other.hearAll && hears(other, avatar)) {
                send(other, frame);
            }
        });
    }
    // The observer learns only of said lines, not broadcasts or whispers.
    if (observer_ != nullptr && chat.chatType == 0) {
        observer_->said(avatar.session, chat.text);
    }
}

void WorldRules::handleConsole(Avatar& avatar, const Message& message) {
    Connection& connection = *avatar.connection;
    if (!avatar.bot) {
        refuse(connection, message.type, SDK_RC_NOT_ALLOWED);
        return;
    }
    if (!wire::isCleanConsoleText(message.text)) {
        refuse(connection, message.type, SDK_RC_INVALID_TEXT);
        return;
    }
    frame_.clear();
    wire::encodeFrame(wire::consoleMessage(message.red, message.green, message.blue, message.text),
                      frame_);
    // One copy of the frame for all its receivers, kept once the first is
    // known. Sessions that have left meanwhile are passed over: the sender
    // could not have known, and nothing is lost that anyone could still
    // receive.
    std::optional<SharedFrame> shared;
    std::vector<int> reached;
    // Targets that are unknown, in another place, dropped, or the sender itself are passed over
    // without any reply.
    for (std::int32_t session : message.targets) {
        Avatar* target = inPlace(session, avatar.place);
        if (target != nullptr && target != &avatar) {
            if (!shared) {
                shared = connections_.share(frame_);
            }
            // catchUp runs on each target before the shared frame is sent to it.
            catchUp(*target);
            connections_.send(*target->connection, *shared);
            if (observer_ != nullptr) {
                reached.push_back(session);
            }
        }
    }
    // The observer is told once per message, with every reached session, and only when at least
    // one was reached.
    if (observer_ != nullptr && !reached.empty()) {
        observer_->consoleSent(avatar.session, message.red, message.green, message.blue,
                               message.text, reached);
    }
}

// Returns the avatar of the session only if it stands in the given place and its connection is not
// dropped; otherwise returns null.
WorldRules::Avatar* WorldRules::inPlace(int session, int place) {
    const int id = connectionOfSession_.find(session);
    if (id < 0) {
        return nullptr;
    }
    Avatar& avatar = avatars_[static_cast<std::size_t>(id)];
    return avatar.place == place && !avatar.connection->dropped ? &avatar : nullptr;
}
