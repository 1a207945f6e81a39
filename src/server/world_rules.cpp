#include "server/world_rules.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

WorldRules::WorldRules(const ServerConfig& config, Connections& connections,
                       AddressAllowances& addresses)
    : config_(config), connections_(connections), addresses_(addresses) {
    for (const std::string& world : config_.worlds) {
        places_.emplace_back(world, config_.hearingRange);
    }
    if (places_.empty()) {
        places_.emplace_back("welcome", config_.hearingRange);
    }
}

WorldRules::Avatar* WorldRules::avatarOf(const Connection& connection) {
    const auto index = static_cast<std::size_t>(connection.id);
    return index < avatars_.size() && avatars_[index].connection == &connection ? &avatars_[index]
                                                                                : nullptr;
}

void WorldRules::received(Connection& connection, const Message& message) {
    if (!connection.greeted && message.type != MessageType::Hello) {
        connections_.refuseAndClose(connection, message.type, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    if (message.type == MessageType::Hello) {
        handleHello(connection, message);
        return;
    }
    if (message.type == MessageType::Login) {
        handleLogin(connection, message);
        return;
    }
    if (message.type == MessageType::Authenticate) {
        handleAuthenticate(connection, message);
        return;
    }
    if (message.type == MessageType::Proof) {
        handleProof(connection, message);
        return;
    }
    Avatar* avatar = avatarOf(connection);
    if (avatar != nullptr && avatar->connection->kept && wire::isSessionPost(message.type)) {
        notePost(*avatar);
    }
    if (message.type == MessageType::Ping) {
        // Answered whatever the version and state, within the allowance: it
        // asks only whether the world is there. A kept session hears what
        // was taken first.
        if (!connection.pings.take(connections_.now())) {
            refuse(connection, MessageType::Ping, SDK_RC_RATE_LIMITED);
            return;
        }
        if (avatar != nullptr && avatar->connection->kept) {
            tellTaken(*avatar);
        }
        send(connection, wire::ofType(MessageType::Pong));
        return;
    }
    switch (message.type) {
        case MessageType::Enter:
        case MessageType::State:
            if (avatar == nullptr) {
                reply(connection, message.type,
                      message.type == MessageType::Enter ? SDK_RC_NOT_LOGGED_IN
                                                         : SDK_RC_NOT_IN_WORLD);
            } else if (message.type == MessageType::Enter) {
                handleEnter(*avatar, message);
            } else {
                handleState(*avatar, message);
            }
            return;
        case MessageType::Say:
        case MessageType::Whisper:
        case MessageType::Broadcast:
        case MessageType::Console:
            if (avatar == nullptr || avatar->place < 0) {
                refuse(connection, message.type, SDK_RC_NOT_IN_WORLD);
            } else if (message.type == MessageType::Console) {
                handleConsole(*avatar, message);
            } else {
                handleChat(*avatar, message);
            }
            return;
        case MessageType::Keep:
            handleKeep(connection, avatar);
            return;
        case MessageType::Resume:
            handleResume(connection, avatar, message);
            return;
        case MessageType::Ack:
            handleAck(connection, avatar, message);
            return;
        default:
            // A server's message sent to the server.
            connections_.refuseAndClose(connection, message.type, SDK_RC_PROTOCOL_ERROR);
            return;
    }
}

bool WorldRules::allowed(Avatar& avatar, TokenBucket& own, AddressAllowances::Action action) {
    // Both or neither: what one refuses the other does not lose.
    const long long now = connections_.now();
    const long long credit = connections_.holdCreditMs();
    return own.canTake(now, credit) &&
           addresses_.take(avatar.connection->counted, action, now, credit) &&
           own.take(now, credit);
}

WorldRules::Avatar* WorldRules::nameHolder(const Avatar& avatar, const Place& place) {
    const auto found = place.byName.find(avatar.foldedName);
    if (found == place.byName.end() || found->second == avatar.connection->id) {
        return nullptr;
    }
    return &avatars_[found->second];
}

void WorldRules::handleEnter(Avatar& avatar, const Message& message) {
    const auto place = std::find_if(places_.begin(), places_.end(),
                                    [&](const Place& p) { return p.name == message.name; });
    if (place == places_.end()) {
        reply(*avatar.connection, MessageType::Enter, SDK_RC_NO_SUCH_WORLD);
        return;
    }
    // No two avatars of a world have one name. A session of the same
    // citizen gives way, so that a client coming back after a lost
    // connection is not kept out by what is left of its old session; so
    // does a tourist, so that nobody can squat a citizen's name.
    Avatar* holder = nameHolder(avatar, *place);
    const bool squatter = holder != nullptr && holder->citizen == 0 && avatar.citizen != 0;
    if (holder != nullptr && !squatter &&
        (avatar.citizen == 0 || holder->citizen != avatar.citizen)) {
        reply(*avatar.connection, MessageType::Enter, SDK_RC_NAME_IN_USE);
        return;
    }
    if (!allowed(avatar, avatar.entries, AddressAllowances::Action::Entry)) {
        reply(*avatar.connection, MessageType::Enter, SDK_RC_RATE_LIMITED);
        return;
    }
    leavePlace(avatar);
    if (squatter) {
        giveWayToCitizen(*holder, avatar);
    } else if (holder != nullptr) {
        connections_.log("login", "session " + std::to_string(holder->session) +
                                      " gives way to session " + std::to_string(avatar.session) +
                                      " of the same citizen and name");
        leavePlace(*holder);
        // Told why, so that a second client of the citizen (two bots run
        // with one account) can say so and stop fighting for the place.
        refuse(*holder->connection, MessageType::AvatarLeft, SDK_RC_REPLACED);
        connections_.close(*holder->connection);
    }
    // Answered before it stands in the place, so that the answer does not
    // deliver the place's news.
    reply(*avatar.connection, MessageType::Enter, SDK_OK);
    avatar.place = static_cast<int>(place - places_.begin());
    avatar.x = avatar.y = avatar.z = 0;
    refreshArrival(avatar);  // the newcomer's, the same for everyone
    // In the order of login, so that a newcomer's roster reads the same way
    // every time. A member dropped this turn is in it too: its departure
    // follows this turn, and must not be of someone the newcomer never saw.
    if (const BlockText& members = roster(*place); !members.empty()) {
        connections_.send(*avatar.connection, members);
    }
    place->news.addArrival(avatar.arrival, avatar.news);
    deliverWhenLarge(*place);
    const int id = avatar.connection->id;
    place->byName[avatar.foldedName] = id;
    const auto at = place->members.insert(
        std::upper_bound(
            place->members.begin(), place->members.end(), avatar.session,
            [this](int session, int member) { return session < avatars_[member].session; }),
        id);
    if (place->rosterKept && at + 1 == place->members.end()) {
        avatar.rosterAt = place->roster.size();
        place->roster.append(avatar.arrival);
    } else {
        forgetRoster(*place);
    }
    place->grid.place(id, 0, 0, 0);
    if (avatar.hearAll) {
        place->hearAll.push_back(id);
    }
    if (observer_ != nullptr) {
        observer_->arrived({avatar.session, avatar.citizen, avatar.bot, avatar.name, place->name,
                            avatar.x, avatar.y, avatar.z});
    }
}

void WorldRules::giveWayToCitizen(Avatar& tourist, const Avatar& citizen) {
    connections_.log("login", "session " + std::to_string(tourist.session) +
                                  ", a tourist, gives its name up to session " +
                                  std::to_string(citizen.session) + " of citizen " +
                                  std::to_string(citizen.citizen));
    leavePlace(tourist);
    // Told with the reason, as an event rather than the answer to a request
    // (it asked nothing): it stays logged in, outside every world, and may
    // enter again under another name.
    send(*tourist.connection, wire::refusal(MessageType::AvatarLeft, SDK_RC_NAME_IN_USE));
}

void WorldRules::handleState(Avatar& avatar, const Message& message) {
    if (avatar.place < 0) {
        reply(*avatar.connection, MessageType::State, SDK_RC_NOT_IN_WORLD);
        return;
    }
    if (!allowed(avatar, avatar.moves, AddressAllowances::Action::Move)) {
        reply(*avatar.connection, MessageType::State, SDK_RC_RATE_LIMITED);
        return;
    }
    Place& place = places_[avatar.place];
    avatar.x = message.x;
    avatar.y = message.y;
    avatar.z = message.z;
    if (!avatar.arrivalStale && place.rosterKept) {
        place.movedSinceRoster.push_back(avatar.connection->id);
    }
    avatar.arrivalStale = true;
    place.grid.place(avatar.connection->id, avatar.x, avatar.y, avatar.z);
    reply(*avatar.connection, MessageType::State, SDK_OK);
    frame_.clear();
    wire::encodeFrame(wire::avatarMoved(avatar.session, avatar.x, avatar.y, avatar.z), frame_);
    place.news.add(frame_, &avatar.news);
    deliverWhenLarge(place);
    if (observer_ != nullptr) {
        observer_->moved(avatar.session, avatar.x, avatar.y, avatar.z);
    }
}

void WorldRules::leavePlace(Avatar& avatar) {
    if (avatar.place < 0) {
        return;
    }
    Place& place = places_[avatar.place];
    if (!avatar.connection->dropped) {
        catchUp(avatar);  // what happened before it left, it is told
    }
    avatar.place = -1;
    forgetRoster(place);
    const int id = avatar.connection->id;
    place.members.erase(std::find(place.members.begin(), place.members.end(), id));
    place.grid.remove(id);
    if (avatar.hearAll) {
        place.hearAll.erase(std::find(place.hearAll.begin(), place.hearAll.end(), id));
    }
    if (auto named = place.byName.find(avatar.foldedName);
        named != place.byName.end() && named->second == id) {
        place.byName.erase(named);
    }
    frame_.clear();
    wire::encodeFrame(wire::avatarLeft(avatar.session, avatar.name), frame_);
    place.news.add(frame_, nullptr);
    deliverWhenLarge(place);
    if (observer_ != nullptr) {
        observer_->left(avatar.session);
    }
}

const BlockText& WorldRules::roster(Place& place) {
    if (place.rosterKept) {
        for (int id : place.movedSinceRoster) {
            Avatar& moved = avatars_[id];
            const std::size_t size = moved.arrival.size();
            refreshArrival(moved);
            if (moved.arrival.size() != size) {
                place.rosterKept = false;  // not expected: made again below
                break;
            }
            place.roster.overwrite(moved.rosterAt, moved.arrival);
        }
        place.movedSinceRoster.clear();
    }
    if (!place.rosterKept) {
        place.roster.clear();
        for (int member : place.members) {
            Avatar& other = avatars_[member];
            if (other.arrivalStale) {
                refreshArrival(other);
            }
            other.rosterAt = place.roster.size();
            place.roster.append(other.arrival);
        }
        place.rosterKept = true;
    }
    return place.roster;
}

void WorldRules::forgetRoster(Place& place) {
    place.rosterKept = false;
    place.roster.clear();  // its memory too: a crowd that left may not come back
    place.movedSinceRoster.clear();
}

void WorldRules::refreshArrival(Avatar& avatar) {
    avatar.arrival.clear();
    wire::encodeFrame(wire::avatarArrived(avatar.session, avatar.citizen, avatar.name, avatar.x,
                                          avatar.y, avatar.z),
                      avatar.arrival);
    avatar.arrivalStale = false;
}

void WorldRules::leaving(Connection& connection) {
    if (Avatar* avatar = avatarOf(connection); avatar != nullptr) {
        if (connection.kept) {
            rememberEnded(*avatar);  // while it still stands in its place
        }
        leavePlace(*avatar);
    }
}

void WorldRules::closed(Connection& connection) {
    proving_.erase(connection.id);
    if (Avatar* avatar = avatarOf(connection); avatar != nullptr) {
        leavePlace(*avatar);  // a kept one was remembered as it left (leaving comes first)
        forget(*avatar);
    }
    // Numbers past the highest with a session are not kept, so that what a
    // crowd's avatars held is given back once the crowd has left.
    while (!avatars_.empty() && avatars_.back().connection == nullptr) {
        avatars_.pop_back();
    }
    if (avatars_.capacity() > 64 && avatars_.size() < avatars_.capacity() / 4) {
        avatars_.shrink_to_fit();
    }
}

void WorldRules::beforeWriting() {
    for (Place& place : places_) {
        deliverNews(place);
    }
}

void WorldRules::deliverNews(Place& place) {
    if (place.news.empty()) {
        return;
    }
    // Every member is told the same frames but its own: they are kept once
    // among the turn's shared frames, and each member's output holds spans
    // of them rather than a copy of its own, which would hold the news as
    // many times as there are members until the turn's writing sent it.
    const std::string_view bytes = place.news.bytes();
    std::optional<SharedFrame> shared;
    for (int member : place.members) {
        Avatar& avatar = avatars_[member];
        place.news.catchUp(avatar.news, [&](std::string_view piece) {
            if (!shared) {
                shared = connections_.share(bytes);
            }
            const auto offset = static_cast<std::size_t>(piece.data() - bytes.data());
            connections_.send(*avatar.connection,
                              SharedFrame{shared->begin + offset, piece.size()});
        });
    }
    place.news.endRound();
}

void WorldRules::deliverWhenLarge(Place& place) {
    if (place.news.size() * place.members.size() >= config_.maxTotalOutputBytes / 8) {
        deliverNews(place);
    }
}

void WorldRules::catchUp(Avatar& avatar) {
    if (avatar.place >= 0) {
        places_[avatar.place].news.catchUp(avatar.news, [&](std::string_view piece) {
            connections_.send(*avatar.connection, piece);
        });
    }
}

void WorldRules::send(Avatar& avatar, const std::string& frame) {
    catchUp(avatar);
    connections_.send(*avatar.connection, frame);
}

void WorldRules::send(Connection& connection, const Message& message) {
    if (Avatar* avatar = avatarOf(connection); avatar != nullptr) {
        catchUp(*avatar);
    }
    frame_.clear();
    wire::encodeFrame(message, frame_);
    connections_.send(connection, frame_);
}

void WorldRules::reply(Connection& connection, MessageType request, int code, int value) {
    if (code != SDK_OK) {
        connections_.refused(connection);
    }
    send(connection, wire::reply(request, code, value));
}

void WorldRules::refuse(Connection& connection, MessageType request, int code) {
    connections_.refused(connection);
    send(connection, wire::refusal(request, code));
}
