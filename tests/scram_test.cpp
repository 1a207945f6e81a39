// The login exchange's cryptography: the published SCRAM-SHA-256 example,
// verifiers as text, and every way a peer may break an exchange.

#include <gtest/gtest.h>

#include <string>

#include "crypto/primitives.h"
#include "crypto/scram.h"

namespace {

using scram::ClientExchange;
using scram::ServerExchange;

// RFC 7677's example: user "user", password "pencil".
constexpr char CLIENT_NONCE[] = "rOprNGfwEbeRWgbNEkqO";
constexpr char SERVER_NONCE[] = "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr char SERVER_FIRST[] =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

// Built from the example's salt and 4096 iterations, so its keys match the published values.
scram::Verifier pencil() {
    return scram::makeVerifier("pencil", *crypto::fromBase64("W22ZaJ0SNY7soEsUEjb6gQ=="), 4096);
}

}  // namespace

// The example's user name is "user"; ours is always empty, which changes the
// messages signed but not the keys, so both sides are checked against each
// other and the keys against the published proof computed by hand.
TEST(ScramTest, ClientAndWorldAgreeOnThePublishedExample) {
    scram::SaltedPassword cache;
    // A fixed nonce makes each message predictable, so they can be compared as exact text.
    ClientExchange client("pencil", CLIENT_NONCE);
    EXPECT_EQ(client.firstMessage(), std::string("n,,n=,r=") + CLIENT_NONCE);

    ServerExchange world;
    // The fixed server nonce makes the world's first message match the example byte for byte.
    ASSERT_TRUE(world.start(client.firstMessage(), pencil(), SERVER_NONCE));
    EXPECT_EQ(world.firstMessage(), SERVER_FIRST);

    std::string clientFinal;
    ASSERT_EQ(client.answer(world.firstMessage(), cache, clientFinal), ClientExchange::Step::Done);
    // Only the part before ",p=" is compared, because the proof signs the empty user name, not the
    // example's.
    EXPECT_EQ(clientFinal.substr(0, clientFinal.find(",p=")),
              "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0");
    ASSERT_EQ(world.finish(clientFinal), ServerExchange::Outcome::Proven);
    EXPECT_TRUE(client.worldProven(world.finalMessage()));

    // The example's own messages, signed with "n=user", check out with the
    // keys we derive.
    const std::string auth =
        "n=user,r=rOprNGfwEbeRWgbNEkqO," + std::string(SERVER_FIRST) +
        ",c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    // The world's signature over that text must equal the example's published v= value.
    EXPECT_EQ(crypto::toBase64(crypto::hmacSha256(pencil().serverKey, auth)),
              "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
    // Because the proof is the client key XOR this signature, XOR with the signature gives the
    // client key back, and its SHA-256 must be the stored key.
    const std::string signature = crypto::hmacSha256(pencil().storedKey, auth);
    const std::string proof = *crypto::fromBase64("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    std::string clientKey = proof;
    for (std::size_t i = 0; i < clientKey.size(); ++i) {
        clientKey[i] = static_cast<char>(clientKey[i] ^ signature[i]);
    }
    EXPECT_EQ(crypto::sha256(clientKey), pencil().storedKey);
    // The cache now spares the iterations for the same world.
    EXPECT_EQ(cache.key, crypto::pbkdf2Sha256("pencil", pencil().salt, 4096));
}

TEST(ScramTest, WrongPasswordReplayAndForgedWorldAreTold) {
    const scram::Verifier verifier = pencil();
    scram::SaltedPassword cache;

    // One extra letter is enough for the world to find a wrong proof rather than a malformed
    // message.
    ClientExchange wrong("pencils");
    ServerExchange world;
    ASSERT_TRUE(world.start(wrong.firstMessage(), verifier));
    std::string final;
    ASSERT_EQ(wrong.answer(world.firstMessage(), cache, final), ClientExchange::Step::Done);
    EXPECT_EQ(world.finish(final), ServerExchange::Outcome::WrongProof);

    // A whole exchange captured, then played again to a fresh one: the
    // world's new nonce makes the old proof worthless.
    ClientExchange right("pencil");
    ServerExchange first;
    ASSERT_TRUE(first.start(right.firstMessage(), verifier));
    ASSERT_EQ(right.answer(first.firstMessage(), cache, final), ClientExchange::Step::Done);
    ASSERT_EQ(first.finish(final), ServerExchange::Outcome::Proven);
    // With no nonce given, start draws a fresh one, so the captured final message no longer
    // matches this exchange.
    ServerExchange replayed;
    ASSERT_TRUE(replayed.start(right.firstMessage(), verifier));
    EXPECT_EQ(replayed.finish(final), ServerExchange::Outcome::WrongProof);

    // A world that does not hold the verifier cannot sign the exchange.
    EXPECT_TRUE(right.worldProven(first.finalMessage()));
    // The replayed world signs a different exchange, so its final message fails for this client,
    // as do random 32 bytes and an e= error. A client that never answered a challenge can prove
    // nothing.
    EXPECT_FALSE(right.worldProven(replayed.finalMessage()));
    EXPECT_FALSE(right.worldProven("v=" + crypto::toBase64(std::string(32, 'x'))));
    EXPECT_FALSE(right.worldProven("e=other-error"));
    EXPECT_FALSE(ClientExchange("pencil").worldProven(first.finalMessage()));
}

TEST(ScramTest, MalformedMessagesAreRefusedNotTrusted) {
    const std::string longText(300, 'a');
    // Refused, in order: an unknown flag, a channel binding, a user name, a five-character nonce,
    // a comma inside the nonce, an extension, a control byte, a message cut short, an empty one
    // and one of 300 characters.
    for (const std::string& clientFirst :
         {std::string("y,,n=,r=abcdefgh"), std::string("p=tls-unique,,n=,r=abcdefgh"),
          std::string("n,,n=user,r=abcdefgh"), std::string("n,,n=,r=short"),
          std::string("n,,n=,r=abc,defgh"), std::string("n,,n=,r=abcdefgh,x=extension"),
          std::string("n,,n=,r=abcd\x01" "efgh"), std::string("n,,"), std::string(""),
          "n,,n=,r=" + longText}) {
        ServerExchange world;
        EXPECT_FALSE(world.start(clientFirst, pencil())) << clientFirst;
    }

    ServerExchange world;
    ClientExchange client("pencil", CLIENT_NONCE);
    ASSERT_TRUE(world.start(client.firstMessage(), pencil(), SERVER_NONCE));
    const std::string nonce = std::string(CLIENT_NONCE) + SERVER_NONCE;
    const std::string proof = crypto::toBase64(std::string(32, 'p'));
    for (const std::string& clientFinal :
         {"c=biws,r=" + nonce, "c=eSws,r=" + nonce + ",p=" + proof,
          "c=biws,r=" + nonce + ",p=" + proof.substr(4), "c=biws,r=" + nonce + ",p=" + proof + "x",
          "c=biws,r=" + nonce + ",p=" + proof + ",x=y", std::string("c=biws"), longText}) {
        // A copy for each case, so every finish starts from the same started exchange.
        ServerExchange copy = world;
        EXPECT_EQ(copy.finish(clientFinal), ServerExchange::Outcome::Malformed) << clientFinal;
    }
    // finish on an exchange that was never started is malformed, not a wrong proof.
    EXPECT_EQ(ServerExchange{}.finish("c=biws,r=" + nonce + ",p=" + proof),
              ServerExchange::Outcome::Malformed);

    scram::SaltedPassword cache;
    std::string final;
    const std::string ours = std::string("r=") + CLIENT_NONCE;
    // The world's first message is refused when: the nonce is not ours, the nonce is ours but not
    // extended, the salt is empty or its base64 is not canonical, the count is zero or has a
    // leading zero, the count is missing, the fields are out of order, it is an error, or it is
    // too long.
    for (const std::string& serverFirst :
         {std::string("r=someoneelsesnonce,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"),
          ours + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", ours + "x,s=,i=4096",
          ours + "x,s=W22ZaJ0SNY7soEsUEjb6gQ=,i=4096", ours + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0",
          ours + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=04096", ours + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==",
          ours + "x,i=4096,s=W22ZaJ0SNY7soEsUEjb6gQ==", std::string("e=unknown-user"), longText}) {
        EXPECT_EQ(client.answer(serverFirst, cache, final), ClientExchange::Step::Malformed)
            << serverFirst;
    }
    // An eleven-digit count is well formed but too costly, so it has its own step apart from
    // Malformed.
    EXPECT_EQ(client.answer(ours + "x,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=99999999999", cache, final),
              ClientExchange::Step::TooManyIterations);
    EXPECT_TRUE(cache.key.empty()) << "nothing is derived for a message that was refused";
}

TEST(ScramTest, VerifiersTravelAsOneWordAndOnlyThatWord) {
    const scram::Verifier verifier = scram::makeVerifier("Пароль привилегий");
    EXPECT_EQ(verifier.iterations, scram::DEFAULT_ITERATIONS);
    EXPECT_EQ(verifier.salt.size(), scram::SALT_BYTES);
    const std::string text = scram::verifierText(verifier);
    EXPECT_EQ(text.find_first_of(" \t\n"), std::string::npos);
    EXPECT_EQ(scram::parseVerifier(text), verifier);
    EXPECT_NE(scram::makeVerifier("Пароль привилегий").salt, verifier.salt);

    const std::string pencilText = scram::verifierText(pencil());
    // "SCRAM-SHA-256$" has 14 characters, so the search from 14 finds the '$' after the salt. In
    // the cases below, substr(13) starts at the first '$' and substr(18) starts after "$4096".
    EXPECT_EQ(pencilText.substr(0, pencilText.find('$', 14)),
              "SCRAM-SHA-256$4096:W22ZaJ0SNY7soEsUEjb6gQ==");
    // Refused: empty text, a bare prefix, a lowercase prefix, zero or eight-digit counts, a
    // truncated key, a trailing "=" or ":x", and a four-character salt that is valid base64.
    for (const std::string& broken :
         {std::string(""), std::string("SCRAM-SHA-256$"), "scram-sha-256" + pencilText.substr(13),
          "SCRAM-SHA-256$0" + pencilText.substr(18), "SCRAM-SHA-256$99999999" + pencilText.substr(18),
          pencilText.substr(0, pencilText.size() - 4), pencilText + "=", pencilText + ":x",
          "SCRAM-SHA-256$4096:AAAA$" + pencilText.substr(pencilText.find('$', 14) + 1)}) {
        EXPECT_FALSE(scram::parseVerifier(broken)) << broken;
    }
}

TEST(ScramTest, Base64IsCanonicalBothWays) {
    for (const auto& [bytes, text] : std::initializer_list<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
             {std::string(100, '\xff'), std::string(133, '/') + "w=="}}) {
        EXPECT_EQ(crypto::toBase64(bytes), text);
        EXPECT_EQ(crypto::fromBase64(text), bytes);
    }
    // Refused: padding of the wrong length, leftover bits that are not zero ("Zh==", "Zm9="),
    // padding alone, whitespace, a leading '=', a '-' and a second padded group after padding.
    for (const char* text : {"Zg=", "Zh==", "Zm9=", "Z===", "Zm 9v", "Zm9v\n", "=Zm9",
                                    "Zm-v", "Zg==Zg=="}) {
        EXPECT_FALSE(crypto::fromBase64(text)) << text;
    }
    // Both different content and a different length make secrets unequal.
    EXPECT_TRUE(crypto::sameSecret("abc", "abc"));
    EXPECT_FALSE(crypto::sameSecret("abc", "abd"));
    EXPECT_FALSE(crypto::sameSecret("abc", "abcd"));
}
