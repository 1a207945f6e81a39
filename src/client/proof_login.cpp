/*
 * Logs a citizen in by proof when the world is new enough, and anyone else with the plain Login.
 * The proof path runs in three steps on one connection: Authenticate carries the first message and
 * must draw a Challenge; the answer computed from that Challenge goes out as Proof and must draw
 * the world's own Challenge, which must prove itself; then the Proof's reply brings the session.
 */
#include "client/proof_login.h"

#include <algorithm>

#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

namespace {

// Closes before returning, so a failed proof leaves no connection half through a login.
int abandon(WorldConnection& connection, int code) {
    connection.close();
    return code;
}

int logInByProof(WorldConnection& connection, const wire::Credentials& who,
                 scram::SaltedPassword& cache, int timeoutMs, int* session) {
    // One deadline covers every wait, so later steps get only what remains of timeoutMs, clamped
    // to zero.
    const long long deadline = nowMs() + timeoutMs;
    scram::ClientExchange exchange(who.password);
    Message answer;
    int rc =
        connection.exchange(wire::authenticate(who, exchange.firstMessage()), timeoutMs, answer);
    if (rc != SDK_OK) {
        return rc;
    }
    if (answer.type != MessageType::Challenge) {
        return abandon(connection, SDK_RC_PROTOCOL_ERROR);  // let in without a proof
    }
    std::string finalMessage;
    if (exchange.answer(answer.text, cache, finalMessage) != scram::ClientExchange::Step::Done) {
        return abandon(connection, SDK_RC_PROTOCOL_ERROR);
    }
    rc = connection.exchange(wire::proof(finalMessage),
                             static_cast<int>(std::max(0LL, deadline - nowMs())), answer);
    if (rc != SDK_OK) {
        return rc;
    }
    // The world's proof comes before its reply; a world that cannot give
    // it does not hold the verifier, whatever it answers.
    if (answer.type != MessageType::Challenge || !exchange.worldProven(answer.text)) {
        return abandon(connection, SDK_RC_WORLD_NOT_PROVEN);
    }
    // Sends nothing: it waits for the Proof's reply that follows the world's final message.
    rc = connection.awaitAnswer(MessageType::Proof, deadline, answer);
    if (rc == SDK_OK) {
        *session = answer.value;
    }
    return rc;
}

}  // namespace

int logInTo(WorldConnection& connection, const wire::Credentials& who, scram::SaltedPassword& cache,
            int timeoutMs, int* session) {
    if (who.citizen != 0 && connection.worldVersion() >= wire::CHALLENGE_VERSION) {
        return logInByProof(connection, who, cache, timeoutMs, session);
    }
    return connection.request(wire::login(who), timeoutMs, session);
}
