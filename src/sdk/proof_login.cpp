/*
 * Logs a connection into a world and yields the session number, either by sending the login as one
 * request or, for a nonzero citizen on a world at or past CHALLENGE_VERSION, by a scram challenge
 * exchange. The proof path sends Authenticate with the login's identity and the client's first
 * message, answers the world's Challenge with a Proof, requires the world's own proof back, then
 * waits for the Proof reply carrying the session. One deadline spans all three round trips.
 */
#include "sdk/proof_login.h"

#include <algorithm>

#include "protocol/monotonic_clock.h"
#include "sdk/reason_codes.h"

using wire::Message;
using wire::MessageType;

namespace {

// Closes the connection and passes the code through, so a world that answers out of pattern is
// never left half logged in.
int abandon(WorldConnection& connection, int code) {
    connection.close();
    return code;
}

int logInByProof(WorldConnection& connection, const Message& login, scram::SaltedPassword& cache,
                 int timeoutMs, int* session) {
    // The first round trip gets the full timeout and later ones only what remains: 5000 ms with
    // 1200 used leaves 3800.
    const long long deadline = nowMs() + timeoutMs;
    scram::ClientExchange exchange(login.password);
    Message authenticate;
    authenticate.type = MessageType::Authenticate;
    authenticate.kind = login.kind;
    authenticate.citizen = login.citizen;
    authenticate.hearAll = login.hearAll;
    authenticate.name = login.name;
    authenticate.application = login.application;
    authenticate.text = exchange.firstMessage();
    Message answer;
    int rc = connection.exchange(authenticate, timeoutMs, answer);
    if (rc != SDK_OK) {
        return rc;
    }
    if (answer.type != MessageType::Challenge) {
        return abandon(connection, SDK_RC_PROTOCOL_ERROR);  // let in without a proof
    }
    Message proof;
    proof.type = MessageType::Proof;
    if (exchange.answer(answer.text, cache, proof.text) != scram::ClientExchange::Step::Done) {
        return abandon(connection, SDK_RC_PROTOCOL_ERROR);
    }
    // Clamped at zero so an overrun deadline never becomes a negative timeout.
    rc = connection.exchange(proof, static_cast<int>(std::max(0LL, deadline - nowMs())), answer);
    if (rc != SDK_OK) {
        return rc;
    }
    // The world's proof comes before its reply; a world that cannot give
    // it does not hold the verifier, whatever it answers.
    if (answer.type != MessageType::Challenge || !exchange.worldProven(answer.text)) {
        return abandon(connection, SDK_RC_WORLD_NOT_PROVEN);
    }
    // Waits, within the same deadline, for the reply to the Proof; its value is the session,
    // written only on success.
    rc = connection.awaitAnswer(MessageType::Proof, deadline, answer);
    if (rc == SDK_OK) {
        *session = answer.value;
    }
    return rc;
}

}  // namespace

int logInTo(WorldConnection& connection, const Message& login, scram::SaltedPassword& cache,
            int timeoutMs, int* session) {
    if (login.citizen != 0 && connection.worldVersion() >= wire::CHALLENGE_VERSION) {
        return logInByProof(connection, login, cache, timeoutMs, session);
    }
    return connection.request(login, timeoutMs, session);
}
