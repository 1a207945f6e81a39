// The world's rules for getting in: the greeting that settles the protocol
// version, and the login that makes a connection a session, with the waits
// and counts that keep guessers and crowds from keeping others out.

#include "sdk/reason_codes.h"
#include "sdk/reason_text.h"
#include "server/login_rules.h"
#include "server/world_rules.h"

using wire::Message;
using wire::MessageType;

void WorldRules::handleHello(Connection& connection, const Message& message) {
    if (connection.greeted || message.magic != wire::PROTOCOL_MAGIC) {
        connections_.refuseAndClose(connection, MessageType::Hello, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    if (message.version < wire::FIRST_PROTOCOL_VERSION ||
        message.version > wire::PROTOCOL_VERSION) {
        reply(connection, MessageType::Hello, SDK_RC_VERSION_MISMATCH, wire::PROTOCOL_VERSION);
        connections_.close(connection);
        return;
    }
    connection.greeted = true;
    connection.version = message.version;
    reply(connection, MessageType::Hello, SDK_OK, wire::PROTOCOL_VERSION);
    // A version 1 client knows no Ping, so it cannot keep a quiet session
    // open: it is exempt from the idle limit.
    if (message.version >= wire::HEARTBEAT_VERSION) {
        connections_.keepsHeartbeat(connection);
    }
}

int WorldRules::loginCode(const Connection& connection, const Message& message) const {
    if (connection.loggedIn) {
        return SDK_RC_ALREADY_LOGGED_IN;
    }
    // Whoever keeps failing waits before its next try is looked at.
    if (addresses_.applies(connection.address) &&
        loginWaits_.barred(connection.address, message.citizen, connections_.now())) {
        return SDK_RC_RATE_LIMITED;
    }
    return loginRefusal(config_, message, tourists_);
}

void WorldRules::refuseLogin(Connection& connection, const Message& message, int code) {
    connections_.log("login", "connection " + std::to_string(connection.id) +
                                  ": login as citizen " + std::to_string(message.citizen) +
                                  " refused: " + reasonWithWords(code));
    if (code == SDK_RC_BAD_CREDENTIALS && addresses_.applies(connection.address)) {
        loginWaits_.refused(connection.address, message.citizen,
                            config_.citizens.count(message.citizen) != 0, connections_.now());
    }
    reply(connection, MessageType::Login, code);
    // A full server has no place to wait in; a connection refused a few
    // times is not trying to log in.
    if (code == SDK_RC_SERVER_FULL || ++connection.loginRefusals >= config_.loginAttempts) {
        connections_.close(connection);
    }
}

void WorldRules::handleLogin(Connection& connection, const Message& message) {
    int code = loginCode(connection, message);
    // A tourist's session counts against its address, a citizen's against
    // the citizen, each with as many at once as an address may have.
    if (code == SDK_OK &&
        !addresses_.logIn(connection.counted, message.citizen, connections_.now())) {
        code = SDK_RC_RATE_LIMITED;
    }
    if (code != SDK_OK) {
        refuseLogin(connection, message, code);
        return;
    }
    if (addresses_.applies(connection.address)) {
        loginWaits_.succeeded(connection.address, message.citizen);
    }
    const auto index = static_cast<std::size_t>(connection.id);
    if (index >= avatars_.size()) {
        avatars_.resize(index + 1);
    }
    Avatar& avatar = avatars_[index];
    avatar = Avatar{};
    avatar.connection = &connection;
    avatar.session = nextSession_++;
    avatar.citizen = message.citizen;
    avatar.bot = message.kind == wire::LoginKind::Bot;
    avatar.hearAll = message.hearAll != 0;
    avatar.name = avatar.bot ? "[" + message.name + "]" : message.name;
    avatar.foldedName = foldedName(avatar.name);
    const long long now = connections_.now();
    avatar.chatLines = TokenBucket(config_.chatRate, config_.chatBurst, now);
    avatar.moves = TokenBucket(config_.moves.rate, config_.moves.burst, now);
    avatar.entries = TokenBucket(config_.entries.rate, config_.entries.burst, now);
    tourists_ += avatar.citizen == 0 && !avatar.bot ? 1 : 0;
    connectionOfSession_.add(avatar.session, connection.id);
    connections_.loggedIn(connection, avatar.session, avatar.bot);
    connections_.log("login", "connection " + std::to_string(connection.id) +
                                  " logged in: session " + std::to_string(avatar.session) +
                                  ", citizen " + std::to_string(avatar.citizen) +
                                  (avatar.bot ? ", bot" : ""));
    reply(connection, MessageType::Login, SDK_OK, avatar.session);
}
