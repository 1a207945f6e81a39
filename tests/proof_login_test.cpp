// Logins by proof of the password: what the world answers each step, from
// this host and from others, and what it takes of a password in clear.

#include "client/proof_login.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "crypto/primitives.h"
#include "crypto/scram.h"
#include "platform/net.h"
#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/freezing_proxy.h"
#include "support/loopback_listener.h"
#include "support/pair_client.h"
#include "support/raw_client.h"
#include "support/served_world.h"
#include "support/world_requests.h"
#include "text/cp1251.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr std::uint32_t REMOTE = 0x0A000005;  // 10.0.0.5
constexpr std::uint32_t LOCAL = 0x7F000009;   // 127.0.0.9

// Citizen 7 is both a citizen and a bot citizen, 8 has a password but no bot right, and 9 and 10
// are in neither list, so the tests can tell a refused right apart from a refused password and use
// 9 or 10 as the unknown citizen.
ServerConfig proofConfig() {
    ServerConfig config;
    config.citizens = {{7, "secret"}, {8, "other"}};
    config.bots = {7};
    config.addressShare = 0;  // the limits per address have tests of their own
    config.logToStderr = false;
    return config;
}

// Only the kind and the display name change with `bot`; the citizen and the SCRAM first message
// are passed through as given, so malformed first messages can be sent just as easily as real
// ones.
Message authenticate(int citizen, const std::string& firstMessage, bool bot = false) {
    return wire::authenticate({.citizen = citizen,
                               .name = bot ? "Relay" : "Cit",
                               .kind = bot ? wire::LoginKind::Bot : wire::LoginKind::Avatar},
                              firstMessage);
}

// Citizen 0 gets the name "Tourist"; the tests pair it with an empty password.
Message plainLogin(int citizen, const std::string& password) {
    return wire::login(
        {.citizen = citizen, .password = password, .name = citizen == 0 ? "Tourist" : "Cit"});
}

// The messages of one kind the client got since `from`.
std::vector<Message> since(PairClient& client, std::size_t from, MessageType type) {
    // Counting from `from` leaves out whatever arrived before the step being checked; matches are
    // copied in the order they arrived.
    const auto& all = client.received();
    std::vector<Message> found;
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].type == type) {
            found.push_back(all[i]);
        }
    }
    return found;
}

// A client's whole login by proof; what it got and sent, step by step.
struct Attempt {
    // Stays empty when the world refused at Authenticate, which is how the unknown-citizen test
    // reads a challenge that never came.
    std::string challenge;  // the world's first message
    std::string finalMessage;
    bool worldProven = false;
    // Stays -1 when no Reply arrived at all.
    int code = -1;  // of the reply to Proof (or to Authenticate when refused there)
    // Taken from the value of the Proof reply; it is above zero only on a successful login.
    int session = 0;
    // Holds Authenticate and then Proof, in that order, so the replay test can send the same bytes
    // again on a new connection.
    std::vector<Message> sent;
};

// Runs both steps with a fresh exchange and an empty cache, serving the world's turns after each
// send. If Authenticate draws no single Challenge, the first Reply's code is returned and only one
// message is recorded. Otherwise the proof is sent, the second Challenge is checked as the world's
// signature, and the last Reply supplies the code and the session.
Attempt attempt(WorldServer& server, PairClient& client, int citizen, const std::string& password,
                bool bot = false) {
    Attempt result;
    scram::SaltedPassword cache;
    scram::ClientExchange exchange(password);
    // Marked before sending, so `since` only sees what answers this Authenticate.
    std::size_t from = client.received().size();
    result.sent.push_back(authenticate(citizen, exchange.firstMessage(), bot));
    client.send(result.sent.back());
    serveTurns(server);
    const auto challenges = since(client, from, MessageType::Challenge);
    // Zero challenges, or more than one, is treated as a refusal at Authenticate.
    if (challenges.size() != 1) {
        const auto replies = since(client, from, MessageType::Reply);
        result.code = replies.empty() ? -1 : replies[0].code;
        return result;
    }
    result.challenge = challenges[0].text;
    std::string final;
    EXPECT_EQ(exchange.answer(result.challenge, cache, final), scram::ClientExchange::Step::Done);
    // Moved past the first Challenge, so it cannot be taken for the world's final message.
    from = client.received().size();
    result.sent.push_back(wire::proof(final));
    client.send(result.sent.back());
    serveTurns(server);
    const auto worldFinal = since(client, from, MessageType::Challenge);
    // False when the world sent no final message, sent several, or sent one that does not verify
    // against the exchange.
    result.worldProven = worldFinal.size() == 1 && exchange.worldProven(worldFinal[0].text);
    for (const Message& m : since(client, from, MessageType::Reply)) {
        EXPECT_EQ(m.request, MessageType::Proof);
        result.code = m.code;
        result.session = m.value;
    }
    return result;
}

}  // namespace

// Every case connects from REMOTE, so a login by proof must work from another host. The bot cases
// show an order: citizen 8 with its right password learns "not allowed", while a wrong password
// gives the same answer as any bad login, so only someone who knows the password finds out about
// the bot right.
TEST(ProofLogin, ACitizenProvesItsPasswordFromAnywhereAndTheWorldProvesItsVerifier) {
    WorldServer server(proofConfig());
    struct Case {
        const char* what;
        int citizen;
        const char* password;
        bool bot;
        int code;
    } cases[] = {
        {"right password", 7, "secret", false, SDK_OK},
        {"a bot of a bot citizen", 7, "secret", true, SDK_OK},
        {"wrong password", 7, "Secret", false, SDK_RC_BAD_CREDENTIALS},
        {"unknown citizen", 9, "secret", false, SDK_RC_BAD_CREDENTIALS},
        // Bot rights are told only to whoever proved the password.
        {"a bot of a citizen not marked as one", 8, "other", true, SDK_RC_NOT_ALLOWED},
        {"a bot of it with a wrong password", 8, "wrong", true, SDK_RC_BAD_CREDENTIALS},
    };
    for (const Case& c : cases) {
        // A new client for each case, so each refusal is the first one on its connection and must
        // not close it.
        PairClient client(server, 0, REMOTE);
        ASSERT_EQ(client.request(wire::hello()), SDK_OK);
        const Attempt a = attempt(server, client, c.citizen, c.password, c.bot);
        EXPECT_EQ(a.code, c.code) << c.what;
        EXPECT_EQ(a.worldProven, c.code == SDK_OK) << c.what;
        EXPECT_EQ(a.session > 0, c.code == SDK_OK) << c.what;
        EXPECT_FALSE(client.closed()) << c.what << ": one refusal of three";
    }
}

// Compares only the salt part of challenges; the proof step fails every time because "guess" is
// wrong.
TEST(ProofLogin, AnUnknownCitizenIsChallengedLikeAKnownOne) {
    const ServerConfig config = proofConfig();
    WorldServer server(config);
    auto challengeIn = [](WorldServer& world, int citizen) {
        PairClient client(world, 0, LOCAL);
        client.request(wire::hello());
        return attempt(world, client, citizen, "guess").challenge;
    };
    auto challengeOf = [&](int citizen) { return challengeIn(server, citizen); };
    // Cuts from ",s=" up to ",i=", so "r=N,s=ABC,i=4096" gives ",s=ABC".
    auto saltOf = [](const std::string& challenge) {
        const auto s = challenge.find(",s=");
        return challenge.substr(s, challenge.find(",i=") - s);
    };
    const std::string unknown = challengeOf(9);
    ASSERT_FALSE(unknown.empty());
    // An unknown citizen is offered the same iteration count that the capture test finds in a
    // known citizen's login.
    EXPECT_NE(unknown.find(",i=4096"), std::string::npos);
    // Its salt stays, as a known citizen's does, and differs from another's.
    EXPECT_EQ(saltOf(challengeOf(9)), saltOf(unknown));
    EXPECT_EQ(saltOf(challengeOf(7)), saltOf(challengeOf(7)));
    EXPECT_NE(saltOf(challengeOf(10)), saltOf(unknown));
    EXPECT_NE(saltOf(challengeOf(7)), saltOf(unknown));
    // And after a restart with the same citizens, as a known one's does.
    WorldServer restarted(config);
    EXPECT_EQ(saltOf(challengeIn(restarted, 9)), saltOf(unknown));
    EXPECT_EQ(saltOf(challengeIn(restarted, 7)), saltOf(challengeOf(7)));
}

TEST(ProofLogin, ReplaysAndBrokenExchangesAreRefusedAndClosed) {
    WorldServer server(proofConfig());
    PairClient first(server, 0, REMOTE);
    ASSERT_EQ(first.request(wire::hello()), SDK_OK);
    const Attempt captured = attempt(server, first, 7, "secret");
    ASSERT_EQ(captured.code, SDK_OK);

    // The same two messages played again on a new connection: the world's
    // new nonce makes the old proof worthless.
    PairClient replay(server, 0, REMOTE);
    ASSERT_EQ(replay.request(wire::hello()), SDK_OK);
    // Sent without waiting for an answer, so the world's fresh Challenge is waiting unread when
    // the old proof goes out.
    replay.send(captured.sent[0]);
    serveTurns(server);
    EXPECT_EQ(replay.request(captured.sent[1]), SDK_RC_BAD_CREDENTIALS);

    // Each case queues every message before any turn is served. A case passes only if a Reply or
    // Error to the named request carries the protocol-error code and the connection ends up
    // closed, unlike a wrong password, which leaves it open.
    struct Case {
        const char* what;
        std::vector<Message> messages;
        MessageType refused;
    } cases[] = {
        {"a proof with no challenge",
         {wire::hello(), wire::proof(captured.sent[1].text)},
         MessageType::Proof},
        {"a first message that is not one",
         {wire::hello(), authenticate(7, "n,,n=,r=")},
         MessageType::Authenticate},
        {"a user name where none belongs",
         {wire::hello(), authenticate(7, "n,,n=bob,r=abcdefghij")},
         MessageType::Authenticate},
        {"a proof of the wrong form",
         {wire::hello(), authenticate(7, "n,,n=,r=abcdefghij"), wire::proof("c=biws,r=abcdefghij")},
         MessageType::Proof},
        {"a second Authenticate before the proof",
         {wire::hello(), authenticate(7, "n,,n=,r=abcdefghij"),
          authenticate(7, "n,,n=,r=abcdefghij")},
         MessageType::Authenticate},
        {"Authenticate in a version that has none",
         {wire::hello(wire::RESUMABLE_VERSION), authenticate(7, "n,,n=,r=abcdefghij")},
         MessageType::Authenticate},
    };
    for (const Case& c : cases) {
        PairClient client(server, 0, REMOTE);
        for (const Message& m : c.messages) {
            client.send(m);
        }
        serveTurns(server);
        bool refused = false;
        for (const Message& m : client.received()) {
            refused |= (m.type == MessageType::Reply || m.type == MessageType::Error) &&
                       m.request == c.refused && m.code == SDK_RC_PROTOCOL_ERROR;
        }
        EXPECT_TRUE(refused) << c.what;
        EXPECT_TRUE(client.closed()) << c.what;
    }

    // A frame whose exchange text is past the protocol's limit does not decode.
    Message oversized = authenticate(7, "n,,n=,r=" + std::string(300, 'a'));
    std::string frame;
    EXPECT_FALSE(wire::encodeFrame(oversized, frame));
}

// Each case gets its own server so that plainPasswords applies to it alone. From another host a
// wrong password draws the same refusal as the right one, so the answer says nothing about the
// password; tourists are let in from anywhere.
TEST(ProofLogin, APasswordInClearIsTakenFromThisHostOnlyUnlessAllowed) {
    struct Case {
        const char* what;
        std::uint32_t address;
        bool allowed;
        Message login;
        int code;
    } cases[] = {
        {"a citizen from another host", REMOTE, false, plainLogin(7, "secret"),
         SDK_RC_PLAIN_PASSWORD_REFUSED},
        {"a wrong password from another host", REMOTE, false, plainLogin(7, "guess"),
         SDK_RC_PLAIN_PASSWORD_REFUSED},
        {"a tourist from another host", REMOTE, false, plainLogin(0, ""), SDK_OK},
        {"a citizen from this host", LOCAL, false, plainLogin(7, "secret"), SDK_OK},
        {"a citizen over a socket pair", 0, false, plainLogin(7, "secret"), SDK_OK},
        {"a citizen from another host, allowed", REMOTE, true, plainLogin(7, "secret"), SDK_OK},
    };
    for (const Case& c : cases) {
        ServerConfig config = proofConfig();
        config.plainPasswords = c.allowed;
        WorldServer server(config);
        PairClient client(server, 0, c.address);
        // The hello asks for the resumable version, which the refusal cases show has no
        // Authenticate, so a plain login is the only way in.
        ASSERT_EQ(client.request(wire::hello(wire::RESUMABLE_VERSION)), SDK_OK);
        EXPECT_EQ(client.request(c.login), c.code) << c.what;
    }
}

namespace {

// A world of version 4 on loopback that answers each request of one client
// with what `script` gives (nothing: no answer), until the client closes.
class ImpostorWorld {
  public:
    using Script = std::function<std::string(const Message&)>;

    // The thread serves one accepted peer. It answers Hello itself with OK and version 4 and hands
    // every other message to the script, which the thread holds as its own copy. An empty string
    // from the script sends nothing.
    explicit ImpostorWorld(Script script) {
        listener_ = listenOnLoopback(port_);
        thread_ = std::thread([this, script] {
            const int peer = net::accept(listener_);
            readMessagesUntilClosed(peer, [&](const Message& message) {
                const std::string out =
                    message.type == MessageType::Hello
                        ? wire::frameOf(wire::reply(MessageType::Hello, SDK_OK, 4))
                        : script(message);
                [[maybe_unused]] long sent = net::send(peer, out.data(), out.size());
            });
        });
    }
    // The join waits until the reading loop ends when the client closes, so every case has to
    // leave its connection closed before the world goes out of scope.
    ~ImpostorWorld() {
        thread_.join();
        net::close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST(ProofLogin, AWorldThatCannotProveItKnowsThePasswordIsLeft) {
    // It has a verifier of another password: it can challenge, not sign.
    const scram::Verifier wrong = scram::makeVerifier("not the password");
    // Shared by the two scripts that copy it, each of which starts it over with every
    // Authenticate.
    auto exchange = std::make_shared<scram::ServerExchange>();
    // Runs the whole exchange against a verifier of another password and ignores what finish
    // finds. It still sends a final message and an OK reply with session 5, which the client must
    // refuse anyway.
    const ImpostorWorld::Script signsWithTheWrongKey = [=](const Message& m) {
        if (m.type == MessageType::Authenticate) {
            exchange->start(m.text, wrong);
            return wire::frameOf(wire::challenge(exchange->firstMessage()));
        }
        exchange->finish(m.text);
        return wire::frameOf(wire::challenge(exchange->finalMessage())) +
               wire::frameOf(wire::reply(MessageType::Proof, SDK_OK, 5));
    };
    // Says OK to Authenticate itself, with no challenge in between.
    const ImpostorWorld::Script letsInWithoutAChallenge = [](const Message& m) {
        return wire::frameOf(wire::reply(m.type, SDK_OK, 5));
    };
    // Challenges properly, then says OK to Proof without sending a final message.
    const ImpostorWorld::Script skipsItsProof = [=](const Message& m) {
        if (m.type == MessageType::Authenticate) {
            exchange->start(m.text, wrong);
            return wire::frameOf(wire::challenge(exchange->firstMessage()));
        }
        return wire::frameOf(wire::reply(MessageType::Proof, SDK_OK, 5));
    };
    // Extends the client's own nonce with "x", so the nonce check passes and only the iteration
    // count is left to be refused.
    const ImpostorWorld::Script asksForeverOfWork = [](const Message& m) {
        const std::string nonce = m.text.substr(m.text.find("r=") + 2);
        return wire::frameOf(wire::challenge("r=" + nonce + "x,s=c2FsdHNhbHQ=,i=2000000000"));
    };
    const struct Case {
        const char* what;
        ImpostorWorld::Script script;
        int code;
    } cases[] = {
        {"signs with the wrong key", signsWithTheWrongKey, SDK_RC_WORLD_NOT_PROVEN},
        {"lets in without a challenge", letsInWithoutAChallenge, SDK_RC_PROTOCOL_ERROR},
        {"skips its proof", skipsItsProof, SDK_RC_WORLD_NOT_PROVEN},
        {"asks for two billion iterations", asksForeverOfWork, SDK_RC_PROTOCOL_ERROR},
    };
    for (const Case& c : cases) {
        ImpostorWorld world(c.script);
        WorldConnection connection;
        ASSERT_EQ(connection.open("127.0.0.1", world.port(), 5000), SDK_OK);
        scram::SaltedPassword cache;
        // Starts at 0, and every case expects logInTo to leave it there, even when the impostor
        // sent a session number.
        int session = 0;
        EXPECT_EQ(logInTo(connection, {.citizen = 7, .password = "secret", .name = "Cit"}, cache,
                          5000, &session),
                  c.code)
            << c.what;
        EXPECT_FALSE(connection.isOpen()) << c.what;
        EXPECT_EQ(session, 0) << c.what;
    }
}

// Every byte between client and world passes through the proxy, which keeps a copy. The login runs
// through a real session before the capture is searched for each value that would let someone test
// a password guess more cheaply than the world's own derivation.
TEST(ProofLogin, ACaptureOfALoginAndASessionHoldsNothingToCheckAGuessWith) {
    const std::string password = ru("Пароль привилегий 7");
    ServerConfig config = proofConfig();
    config.citizens = {{7, password}};
    ServedWorld world(config);
    FreezingProxy path(world.port());

    WorldConnection connection;
    ASSERT_EQ(connection.open("127.0.0.1", path.port(), 5000), SDK_OK);
    scram::SaltedPassword cache;
    int session = 0;
    ASSERT_EQ(logInTo(connection, {.citizen = 7, .password = password, .name = "Cit"}, cache, 5000,
                      &session),
              SDK_OK);
    ASSERT_EQ(connection.request(wire::enter("welcome"), 5000), SDK_OK);
    ASSERT_EQ(connection.post(wire::say("said in the open")), SDK_OK);
    ASSERT_EQ(connection.request(wire::state(1), 5000), SDK_OK);
    connection.close();

    const std::string capture = path.captured();
    // Shows that the capture really holds the session, so finding nothing below means something.
    ASSERT_NE(capture.find("said in the open"), std::string::npos) << "the session was captured";
    ASSERT_NE(capture.find(",i=4096"), std::string::npos);
    // What the world keeps, and every value one could check a guess with
    // faster than by 4096 rounds of PBKDF2 from the salt.
    const scram::Verifier kept = config.citizens.at(7).verifier;
    const std::string salted = crypto::pbkdf2Sha256(password, kept.salt, kept.iterations);
    const std::string clientKey = crypto::hmacSha256(salted, "Client Key");
    // Each value is searched for both as raw bytes and as base64. A plain hash and a PBKDF2 of a
    // single round are included as cheaper values someone might hope to find.
    for (const std::string& secret :
         {password, salted, clientKey, kept.storedKey, kept.serverKey, crypto::sha256(password),
          crypto::pbkdf2Sha256(password, kept.salt, 1)}) {
        EXPECT_EQ(capture.find(secret), std::string::npos);
        EXPECT_EQ(capture.find(crypto::toBase64(secret)), std::string::npos);
    }
}
