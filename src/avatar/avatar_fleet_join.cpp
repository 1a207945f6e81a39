// The avatar fleet's joins: each member's Hello, login (a citizen's by
// proof, in two steps), Keep, Enter and State, their answers taken in
// order, and the join's end, in success or with its first reason code.

#include <iterator>

#include "avatar/avatar_fleet.h"
#include "platform/net.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

namespace {

// The requests of a member, in the order they leave and are answered.
MessageType requestNumbered(std::uint32_t n, bool keeps) {
    // Index n is the nth request a member sends. Any index past the join's own requests is a State
    // from a move. Example: without Keep, n=2 is Enter, n=3 is the join's State, and n=5 is a
    // later move's State.
    constexpr MessageType JOIN[] = {MessageType::Hello, MessageType::Login, MessageType::Enter};
    constexpr MessageType KEPT[] = {MessageType::Hello, MessageType::Login, MessageType::Keep,
                                    MessageType::Enter};
    // With Keep, Keep takes index 2, which shifts Enter to 3 and the join's State to 4.
    if (keeps) {
        return n < std::size(KEPT) ? KEPT[n] : MessageType::State;
    }
    return n < std::size(JOIN) ? JOIN[n] : MessageType::State;
}

// joinRequests and start both use this test, so the Keep frame written and the request count
// agree.
bool keeps(const AvatarLogin& login, std::uint16_t version) {
    return login.keep && version >= wire::RESUMABLE_VERSION;
}

// Only errors naming one of these types answer a pending request; takeAnswer passes over errors
// about anything else without using a reply slot.
bool isRequest(MessageType type) {
    return type == MessageType::Hello || type == MessageType::Login || type == MessageType::Enter ||
           type == MessageType::State || type == MessageType::Keep ||
           type == MessageType::Authenticate || type == MessageType::Proof;
}

// The join's requests, encoded once, to leave together. A citizen's login
// by proof goes in two steps: its requests after Authenticate wait in
// `proving`'s rest until the world has let it in.
std::string joinRequests(const AvatarLogin& login, std::uint16_t version, JoinProof* proving,
                         const Message& state) {
    // Hello always leads the returned buffer.
    std::string out = wire::frameOf(wire::hello(version));
    const wire::Credentials who = credentialsOf(login);
    const Message request = proving != nullptr
                                ? wire::authenticate(who, proving->exchange.firstMessage())
                                : wire::login(who);
    // A failure to encode the login or the Enter returns an empty string, which start reports as
    // SDK_RC_TEXT_TOO_LONG; the Keep and State encodings are not checked.
    if (!wire::encodeFrame(request, out)) {
        return {};
    }
    // Without a proof, Keep, Enter and State join Hello and Login in one buffer. With a proof they
    // wait in proving->rest until takeAnswer releases them.
    std::string& rest = proving != nullptr ? proving->rest : out;
    if (keeps(login, version)) {
        wire::encodeFrame(wire::keep(), rest);
    }
    if (!wire::encodeFrame(wire::enter(login.world), rest)) {
        return {};
    }
    wire::encodeFrame(state, rest);
    return out;
}

}  // namespace

void AvatarFleet::join(const std::vector<AvatarLogin>& logins, const std::atomic<bool>* stop) {
    // New members are appended after existing ones. Example: with 3 members and 5 logins, members
    // 3..7 take logins[0..4].
    std::size_t next = members_.size();
    members_.resize(members_.size() + logins.size());
    const std::size_t end = members_.size();
    const std::size_t first = next;
    auto stopAsked = [stop] { return stop != nullptr && stop->load(); };
    while ((next < end || joinsUnderWay_ > 0) && !stopAsked()) {
        // A start that fails does not raise joinsUnderWay_, so the next login is started at once
        // in the same pass.
        while (next < end && joinsUnderWay_ < JOINS_IN_FLIGHT) {
            start(next, logins[next - first]);
            ++next;
        }
        // turn also serves members that have already joined; if the wait itself fails, joining
        // ends.
        if (!turn(100)) {
            break;
        }
        expireJoins();
    }
    // After a stop or a failed wait, joins still connecting or joining fail with
    // SDK_RC_CONNECTION_LOST. Logins never started stay Idle.
    failJoins(SDK_RC_CONNECTION_LOST);
}

void AvatarFleet::start(std::size_t index, const AvatarLogin& login) {
    Member& member = members_[index];
    std::uint32_t target = 0;
    // A bad port or address fails the member with no socket and no join counted.
    if (login.port < 1 || login.port > 65535 || !net::parseIpv4(login.address, target)) {
        member.state = State::Failed;
        member.code = SDK_RC_BAD_ADDRESS;
        return;
    }
    if (login.citizen != 0 && version_ >= wire::CHALLENGE_VERSION) {
        member.proving = std::make_unique<JoinProof>(login.password);
    }
    member.output =
        joinRequests(login, version_, member.proving.get(), stateAt(login.position));
    if (member.output.empty()) {
        member.state = State::Failed;
        member.code = SDK_RC_TEXT_TOO_LONG;
        return;
    }
    member.keeps = keeps(login, version_);
    // Counts every join request in requestNumbered order, including those still held in
    // proving->rest: Hello, Login, Enter and State make 4, and Keep makes 5. takeAnswer refuses
    // replies beyond this count.
    member.requestsSent = member.keeps ? 5 : 4;
    member.fd = net::startConnect(target, login.port);
    // A socket the poller refuses is closed, so both failures end in the same
    // SDK_RC_CONNECT_FAILED branch.
    if (member.fd >= 0 && !poller_.add(member.fd, Poller::READ | Poller::WRITE)) {
        net::close(member.fd);
        member.fd = -1;
    }
    if (member.fd < 0) {
        member.output.clear();
        member.state = State::Failed;
        member.code = SDK_RC_CONNECT_FAILED;
        return;
    }
    memberOf_[member.fd] = index;
    member.watchingWrite = true;
    member.state = State::Connecting;
    // takeAnswer renews the deadline on each accepted reply, so JOIN_TIMEOUT_MS limits the gap
    // between replies, not the whole join.
    member.deadlineMs = nowMs() + JOIN_TIMEOUT_MS;
    ++joinsUnderWay_;
}

void AvatarFleet::connected(std::size_t index) {
    Member& member = members_[index];
    if (net::pendingError(member.fd) != 0) {
        finishJoin(index, SDK_RC_CONNECT_FAILED);
        return;
    }
    member.state = State::Joining;
    flush(index);
}

void AvatarFleet::expireJoins() {
    const long long now = nowMs();
    // The scan of every member runs at most once per 100 ms, however often join's loop turns.
    if (now < nextExpiryCheckMs_) {
        return;
    }
    nextExpiryCheckMs_ = now + 100;
    for (std::size_t i = 0; i < members_.size() && joinsUnderWay_ > 0; ++i) {
        const State state = members_[i].state;
        if ((state == State::Connecting || state == State::Joining) &&
            now >= members_[i].deadlineMs) {
            // A member still connecting at its deadline counts as a failed connect; one that
            // connected but got too few replies times out.
            finishJoin(i, state == State::Connecting ? SDK_RC_CONNECT_FAILED : SDK_RC_TIMEOUT);
        }
    }
}

void AvatarFleet::failJoins(int code) {
    for (std::size_t i = 0; i < members_.size() && joinsUnderWay_ > 0; ++i) {
        const State state = members_[i].state;
        if (state == State::Connecting || state == State::Joining) {
            finishJoin(i, code);
        }
    }
}

void AvatarFleet::finishJoin(std::size_t index, int code) {
    Member& member = members_[index];
    // Callers pass only members that are connecting or joining, since the count drops
    // unconditionally.
    --joinsUnderWay_;
    member.code = code;
    if (code == SDK_OK) {
        member.state = State::Joined;
        member.heartbeat.start(nowMs());
        return;
    }
    member.state = State::Failed;
    closeSocket(member);
    member.output.clear();
    // Frees the unsent join bytes of a failed member.
    member.output.shrink_to_fit();
}

// A reply, or an error that answers a request, must answer the oldest request
// unanswered, in order; an error refusing a said line is only checked.
bool AvatarFleet::takeAnswer(Member& member, std::string_view body) {
    const std::optional<Message> answer = wire::decodeBody(std::string(body));
    if (!answer) {
        return false;
    }
    // An error refusing something else, such as a said line, is accepted without advancing
    // repliesTaken.
    if (answer->type == MessageType::Error && !isRequest(answer->request)) {
        return true;
    }
    // A login by proof is answered as Proof, or refused as Authenticate.
    const MessageType expected = requestNumbered(member.repliesTaken, member.keeps);
    // During a proof login, the Login slot is filled by a Proof reply or by a refused
    // Authenticate; an Authenticate with SDK_OK does not fill it.
    const bool proofAnswer =
        expected == MessageType::Login && member.proving != nullptr &&
        (answer->request == MessageType::Proof ||
         (answer->request == MessageType::Authenticate && answer->code != SDK_OK));
    if (member.repliesTaken >= member.requestsSent ||
        (answer->request != expected && !proofAnswer)) {
        return false;
    }
    const std::uint32_t taken = member.repliesTaken++;
    // The index is recovered from the member's place in members_, because finishJoin and flush
    // take indices.
    const auto index = static_cast<std::size_t>(&member - members_.data());
    if (member.state != State::Joining) {
        return true;  // a move's answer: nothing waits for it
    }
    member.deadlineMs = nowMs() + JOIN_TIMEOUT_MS;
    if (answer->code != SDK_OK) {
        finishJoin(index, answer->code);
    } else if (answer->request == MessageType::Proof) {
        if (!member.proving->worldProven) {
            finishJoin(index, SDK_RC_WORLD_NOT_PROVEN);
            return true;
        }
        member.session = answer->value;
        member.output += member.proving->rest;
        member.proving.reset();
        flush(index);
    } else if (answer->request == MessageType::Login) {
        member.session = answer->value;
    } else if (taken == (member.keeps ? 4u : 3u)) {
        finishJoin(index, SDK_OK);
    }
    return true;
}

// The world's first message is answered with the proof; its final one must
// prove that it holds the citizen's verifier before its reply is believed.
bool AvatarFleet::takeChallenge(std::size_t index, std::string_view body) {
    Member& member = members_[index];
    const std::optional<Message> challenge = wire::decodeBody(std::string(body));
    if (!challenge || member.state != State::Joining || member.proving == nullptr ||
        member.proving->worldProven) {
        return false;
    }
    JoinProof& proving = *member.proving;
    // This is the world's final message. Recording worldProven is what lets takeAnswer believe the
    // Proof reply that follows.
    if (proving.proofSent) {
        proving.worldProven = proving.exchange.worldProven(challenge->text);
        if (!proving.worldProven) {
            finishJoin(index, SDK_RC_WORLD_NOT_PROVEN);
        }
        return true;
    }
    std::string finalMessage;
    // saltedPassword_ is shared by the whole fleet and carried from one citizen's join to the
    // next.
    if (proving.exchange.answer(challenge->text, saltedPassword_, finalMessage) !=
        scram::ClientExchange::Step::Done) {
        return false;
    }
    proving.proofSent = true;
    wire::encodeFrame(wire::proof(finalMessage), member.output);
    flush(index);
    return true;
}
