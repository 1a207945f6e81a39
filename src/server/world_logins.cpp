// The world's rules for getting in: the greeting that settles the protocol
// version, and the login (a password in clear, or a proof of it) that makes
// a connection a session, with the waits and counts that keep guessers and
// crowds from keeping others out.

#include "crypto/primitives.h"
#include "protocol/reason_codes.h"
#include "protocol/reason_text.h"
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

int WorldRules::loginCode(const Connection& connection, const Message& message,
                          bool proven) const {
    if (connection.loggedIn) {
        return SDK_RC_ALREADY_LOGGED_IN;
    }
    // Whoever keeps failing waits before its next try is looked at.
    if (addresses_.applies(connection.address) &&
        loginWaits_.barred(connection.address, message.citizen, connections_.now())) {
        return SDK_RC_RATE_LIMITED;
    }
    return proven ? provenLoginRefusal(config_, message, tourists_)
                  : loginRefusal(config_, message, tourists_);
}

void WorldRules::refuseLogin(Connection& connection, const Message& message, int code,
                             MessageType request) {
    connections_.log("login", "connection " + std::to_string(connection.id) +
                                  ": login as citizen " + std::to_string(message.citizen) +
                                  " refused: " + reasonWithWords(code));
    if (code == SDK_RC_BAD_CREDENTIALS && addresses_.applies(connection.address)) {
        loginWaits_.refused(connection.address, message.citizen,
                            config_.citizens.count(message.citizen) != 0, connections_.now());
    }
    reply(connection, request, code);
    // A full server has no place to wait in; a connection refused a few
    // times is not trying to log in.
    if (code == SDK_RC_SERVER_FULL || ++connection.loginRefusals >= config_.loginAttempts) {
        connections_.close(connection);
    }
}

void WorldRules::handleLogin(Connection& connection, const Message& message) {
    // A password in clear is read by anyone on the path; from another host
    // it is taken only where the operator said so.
    const bool carriesPassword = message.citizen != 0 || !message.password.empty();
    if (carriesPassword && !isLocalAddress(connection.address) && !config_.plainPasswords) {
        refuseLogin(connection, message, SDK_RC_PLAIN_PASSWORD_REFUSED, MessageType::Login);
        return;
    }
    completeLogin(connection, message, loginCode(connection, message, false), MessageType::Login,
                  "");
}

void WorldRules::handleAuthenticate(Connection& connection, const Message& message) {
    if (connection.version < wire::CHALLENGE_VERSION || proving_.count(connection.id) != 0) {
        connections_.refuseAndClose(connection, MessageType::Authenticate, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    // Only what tells nothing of the citizen is looked at before the proof:
    // an unknown citizen is challenged like a known one.
    int code = SDK_OK;
    if (connection.loggedIn) {
        code = SDK_RC_ALREADY_LOGGED_IN;
    } else if (message.citizen <= 0) {
        code = SDK_RC_BAD_CREDENTIALS;  // a tourist has no password to prove
    } else if (addresses_.applies(connection.address) &&
               loginWaits_.barred(connection.address, message.citizen, connections_.now())) {
        code = SDK_RC_RATE_LIMITED;
    }
    if (code != SDK_OK) {
        refuseLogin(connection, message, code, MessageType::Authenticate);
        return;
    }
    const auto known = config_.citizens.find(message.citizen);
    Proving& proving = proving_[connection.id];
    if (!proving.exchange.start(message.text, known != config_.citizens.end()
                                                  ? known->second.verifier
                                                  : standInVerifier(message.citizen))) {
        proving_.erase(connection.id);
        connections_.refuseAndClose(connection, MessageType::Authenticate, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    proving.login = message;
    send(connection, wire::challenge(proving.exchange.firstMessage()));
}

void WorldRules::handleProof(Connection& connection, const Message& message) {
    const auto found = proving_.find(connection.id);
    if (found == proving_.end()) {
        connections_.refuseAndClose(connection, MessageType::Proof, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    Proving proving = std::move(found->second);
    proving_.erase(found);
    const auto outcome = proving.exchange.finish(message.text);
    if (outcome == scram::ServerExchange::Outcome::Malformed) {
        connections_.refuseAndClose(connection, MessageType::Proof, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    // A citizen removed since the challenge is unknown now, whatever it proved.
    const bool proven = outcome == scram::ServerExchange::Outcome::Proven &&
                        config_.citizens.count(proving.login.citizen) != 0;
    const int code =
        proven ? loginCode(connection, proving.login, true) : SDK_RC_BAD_CREDENTIALS;
    completeLogin(connection, proving.login, code, MessageType::Proof,
                  proven ? proving.exchange.finalMessage() : "");
}

scram::Verifier WorldRules::standInVerifier(int citizen) const {
    // Keyed by the ServerKeys of the citizens the world knows: secret as the
    // verifiers are, and the same after a restart with the same citizens,
    // so that a stand-in's salt does not change where a real one would not.
    std::string key = "stand-in";
    for (const auto& [number, known] : config_.citizens) {
        key += known.verifier.serverKey;
    }
    scram::Verifier verifier;
    verifier.salt = crypto::hmacSha256(crypto::sha256(key), std::to_string(citizen))
                        .substr(0, scram::SALT_BYTES);
    verifier.iterations = scram::DEFAULT_ITERATIONS;
    verifier.storedKey = std::string(crypto::SHA256_BYTES, '\0');
    verifier.serverKey = verifier.storedKey;
    return verifier;
}

void WorldRules::completeLogin(Connection& connection, const Message& message, int code,
                               MessageType request, const std::string& worldProof) {
    // A tourist's session counts against its address, a citizen's against
    // the citizen, each with as many at once as an address may have.
    if (code == SDK_OK &&
        !addresses_.logIn(connection.counted, message.citizen, connections_.now())) {
        code = SDK_RC_RATE_LIMITED;
    }
    if (code != SDK_OK) {
        refuseLogin(connection, message, code, request);
        return;
    }
    if (!worldProof.empty()) {
        send(connection, wire::challenge(worldProof));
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
    reply(connection, request, SDK_OK, avatar.session);
}
