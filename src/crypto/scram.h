#pragma once

// A login that proves the password without sending it: the salted
// challenge-response SCRAM-SHA-256 (RFC 5802 with SHA-256, RFC 7677), as its
// four messages:
//
//   client first   n,,n=,r=<client nonce>
//   server first   r=<client nonce><server nonce>,s=<salt>,i=<iterations>
//   client final   c=biws,r=<nonce>,p=<proof>
//   server final   v=<server signature>
//
// The user name stays empty ("n="): the citizen number travels beside the
// messages. The world keeps a Verifier (salt, iterations, StoredKey,
// ServerKey), from which the password cannot be recovered; the client proves
// it knows the password, the world proves it knows the verifier, and what
// crosses the wire lets nobody check a guess without the whole iteration
// count of PBKDF2. The password is taken as its bytes (Windows-1251), not
// normalised: both sides see the same bytes.

#include <cstddef>
#include <optional>
#include <string>

namespace scram {

inline constexpr int DEFAULT_ITERATIONS = 4096;
// A client computes no more than this for a world that asks: more would let
// any world keep it busy for seconds.
inline constexpr int MAX_ITERATIONS = 1000000;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t NONCE_BYTES = 18;
// Longer than any message a sound peer sends (the longest is a client final
// of about 110 bytes).
inline constexpr std::size_t MAX_MESSAGE_BYTES = 255;

struct Verifier {
    std::string salt;
    int iterations = 0;
    std::string storedKey;
    std::string serverKey;

    bool operator==(const Verifier&) const = default;
};

// The verifier of `password` with the given salt and count, or with a fresh
// random salt and the default count.
Verifier makeVerifier(const std::string& password, const std::string& salt, int iterations);
Verifier makeVerifier(const std::string& password);

// A verifier as one word of text, "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>"
// in base64, and back (std::nullopt unless it is exactly that form, with
// 32-byte keys, a salt of at least 8 bytes and 1..MAX_ITERATIONS).
std::string verifierText(const Verifier& verifier);
std::optional<Verifier> parseVerifier(const std::string& text);

// The PBKDF2 result a client derives from the password; kept between logins
// to the same world, it spares the iterations on every reconnection.
struct SaltedPassword {
    std::string password;
    std::string salt;
    int iterations = 0;
    std::string key;
};

// The client's side of one exchange.
class ClientExchange {
  public:
    enum class Step { Sent, Malformed, TooManyIterations, Done };

    // `nonce` is printable ASCII without ','; by default a fresh random one.
    explicit ClientExchange(std::string password, std::string nonce = "");

    std::string firstMessage() const;
    // Reads the server's first message and gives the final one. Malformed
    // when it is not of the form above or does not extend our nonce;
    // TooManyIterations past MAX_ITERATIONS. `cache` is used when it holds
    // this password, salt and count, and replaced otherwise.
    Step answer(const std::string& serverFirst, SaltedPassword& cache, std::string& clientFinal);
    // True when the server's final message proves it knows the verifier.
    bool worldProven(const std::string& serverFinal) const;

  private:
    std::string password_;
    std::string nonce_;
    std::string authMessage_;
    std::string serverKey_;
};

// The world's side of one exchange.
class ServerExchange {
  public:
    enum class Outcome { Malformed, WrongProof, Proven };

    // Reads the client's first message; false when it is malformed (a
    // channel binding asked, a user name, extensions, a bad nonce). `nonce`
    // is the world's part of the nonce, by default a fresh random one.
    bool start(const std::string& clientFirst, const Verifier& verifier, std::string nonce = "");
    // The world's first message: valid after start returned true.
    const std::string& firstMessage() const { return serverFirst_; }
    // Checks the client's final message against the verifier.
    Outcome finish(const std::string& clientFinal);
    // The world's final message: valid after finish returned Proven.
    std::string finalMessage() const;

  private:
    Verifier verifier_;
    std::string clientFirstBare_;
    std::string serverFirst_;
    std::string nonce_;
    std::string authMessage_;
};

}  // namespace scram
