/*
 * Runs both sides of a SCRAM-SHA-256 exchange and converts its verifier to and from text, using
 * the HMAC, hash, PBKDF2 and base64 helpers from crypto/primitives. The client calls firstMessage,
 * then answer, which turns the server's first message into the final one and keeps the auth
 * message and ServerKey for worldProven. The server calls start, which fixes the combined nonce
 * and its first message, then finish, which rebuilds the same auth message to check the proof,
 * then finalMessage. Every message is split by attributes, and numbers go through decimal.
 */
#include "crypto/scram.h"

#include <charconv>
#include <vector>

#include "crypto/primitives.h"

namespace scram {

namespace {

constexpr char GS2_HEADER[] = "n,,";
constexpr char CHANNEL_BINDING[] = "c=biws";  // base64 of the GS2 header
constexpr std::size_t MIN_NONCE_BYTES = 8;
constexpr std::size_t MIN_SALT_BYTES = 8;
constexpr char VERIFIER_PREFIX[] = "SCRAM-SHA-256$";

// The output keeps a's length; both callers pass two 32-byte values, so every byte is masked.
std::string xorBytes(const std::string& a, const std::string& b) {
    std::string out = a;
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) {
        out[i] = static_cast<char>(out[i] ^ b[i]);
    }
    return out;
}

std::string clientKeyOf(const std::string& salted) {
    return crypto::hmacSha256(salted, "Client Key");
}
std::string serverKeyOf(const std::string& salted) {
    return crypto::hmacSha256(salted, "Server Key");
}

// A nonce: printable ASCII but ',', of a sensible length.
bool isNonce(const std::string& nonce) {
    if (nonce.size() < MIN_NONCE_BYTES || nonce.size() > MAX_MESSAGE_BYTES) {
        return false;
    }
    for (char c : nonce) {
        if (c < 0x21 || c > 0x7E || c == ',') {
            return false;
        }
    }
    return true;
}

std::string freshNonce() { return crypto::toBase64(crypto::randomBytes(NONCE_BYTES)); }

// The message's attributes "k=value" in order, each with the key asked.
std::optional<std::vector<std::string>> attributes(const std::string& message,
                                                   const std::string& keys) {
    if (message.size() > MAX_MESSAGE_BYTES) {
        return std::nullopt;
    }
    std::vector<std::string> values;
    std::size_t start = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::size_t end = message.find(',', start);
        const bool last = k + 1 == keys.size();
        // A field before the last must end at a comma and the last must reach the end, so any
        // extra or missing attribute fails: "r=abc,s=xyz,i=4096" with keys "rsi" gives abc, xyz
        // and 4096, while a trailing ",x=1" fails at i.
        if (last != (end == std::string::npos)) {
            return std::nullopt;
        }
        const std::string field = message.substr(start, end - start);
        if (field.size() < 2 || field[0] != keys[k] || field[1] != '=') {
            return std::nullopt;
        }
        values.push_back(field.substr(2));
        start = end + 1;
    }
    return values;
}

std::optional<int> decimal(const std::string& text, int max) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // Rejects empty text, a leading zero ("0", "04096"), trailing characters, values below 1 and
    // numbers past long long.
    if (text.empty() || text[0] == '0' || error != std::errc{} || at != end || value < 1) {
        return std::nullopt;
    }
    // Larger values come back as max + 1, not as failure, so callers can tell an excessive count
    // from a malformed one: "2000000" with MAX_ITERATIONS gives 1000001.
    return value > max ? max + 1 : static_cast<int>(value);
}

std::optional<std::string> key32(const std::string& text) {
    auto bytes = crypto::fromBase64(text);
    if (!bytes || bytes->size() != crypto::SHA256_BYTES) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

Verifier makeVerifier(const std::string& password, const std::string& salt, int iterations) {
    const std::string salted = crypto::pbkdf2Sha256(password, salt, iterations);
    // StoredKey is the hash of ClientKey, which the server recovers from each proof in finish.
    return Verifier{salt, iterations, crypto::sha256(clientKeyOf(salted)), serverKeyOf(salted)};
}

Verifier makeVerifier(const std::string& password) {
    return makeVerifier(password, crypto::randomBytes(SALT_BYTES), DEFAULT_ITERATIONS);
}

std::string verifierText(const Verifier& verifier) {
    return VERIFIER_PREFIX + std::to_string(verifier.iterations) + ":" +
           crypto::toBase64(verifier.salt) + "$" + crypto::toBase64(verifier.storedKey) + ":" +
           crypto::toBase64(verifier.serverKey);
}

std::optional<Verifier> parseVerifier(const std::string& text) {
    const std::string prefix = VERIFIER_PREFIX;
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const std::size_t colon1 = text.find(':', prefix.size());
    const std::size_t dollar = text.find('$', prefix.size());
    // The second ':' is searched from the '$', so the one before the salt is not taken; colon1 <
    // dollar rejects a '$' that comes before the first ':'.
    const std::size_t colon2 = text.find(':', dollar == std::string::npos ? text.size() : dollar);
    if (colon1 == std::string::npos || dollar == std::string::npos || colon2 == std::string::npos ||
        !(colon1 < dollar)) {
        return std::nullopt;
    }
    const auto iterations =
        decimal(text.substr(prefix.size(), colon1 - prefix.size()), MAX_ITERATIONS);
    const auto salt = crypto::fromBase64(text.substr(colon1 + 1, dollar - colon1 - 1));
    const auto storedKey = key32(text.substr(dollar + 1, colon2 - dollar - 1));
    const auto serverKey = key32(text.substr(colon2 + 1));
    // A count past MAX_ITERATIONS arrives here as MAX_ITERATIONS + 1.
    if (!iterations || *iterations > MAX_ITERATIONS || !salt || salt->size() < MIN_SALT_BYTES ||
        !storedKey || !serverKey) {
        return std::nullopt;
    }
    return Verifier{*salt, *iterations, *storedKey, *serverKey};
}

ClientExchange::ClientExchange(std::string password, std::string nonce)
    : password_(std::move(password)), nonce_(nonce.empty() ? freshNonce() : std::move(nonce)) {}

std::string ClientExchange::firstMessage() const { return GS2_HEADER + std::string("n=,r=") + nonce_; }

ClientExchange::Step ClientExchange::answer(const std::string& serverFirst, SaltedPassword& cache,
                                            std::string& clientFinal) {
    const auto fields = attributes(serverFirst, "rsi");
    if (!fields) {
        return Step::Malformed;
    }
    const std::string& nonce = (*fields)[0];
    const auto salt = crypto::fromBase64((*fields)[1]);
    const auto iterations = decimal((*fields)[2], MAX_ITERATIONS);
    // The server's nonce must extend ours by at least one character, tying the reply to this
    // exchange.
    if (!isNonce(nonce) || nonce.size() <= nonce_.size() || nonce.compare(0, nonce_.size(), nonce_) != 0 ||
        !salt || salt->empty() || !iterations) {
        return Step::Malformed;
    }
    // Checked before any PBKDF2 work, so an excessive count costs nothing.
    if (*iterations > MAX_ITERATIONS) {
        return Step::TooManyIterations;
    }
    // PBKDF2 runs only when the cache is empty or holds another password, salt or count.
    if (cache.key.empty() || cache.password != password_ || cache.salt != *salt ||
        cache.iterations != *iterations) {
        cache = SaltedPassword{password_, *salt, *iterations,
                               crypto::pbkdf2Sha256(password_, *salt, *iterations)};
    }
    const std::string withoutProof = CHANNEL_BINDING + std::string(",r=") + nonce;
    // Client-first-bare (the header's sizeof counts its NUL), the server's first message as
    // received and the final message without proof; finish must build the same bytes.
    authMessage_ = firstMessage().substr(sizeof GS2_HEADER - 1) + "," + serverFirst + "," + withoutProof;
    const std::string clientKey = clientKeyOf(cache.key);
    const std::string signature = crypto::hmacSha256(crypto::sha256(clientKey), authMessage_);
    serverKey_ = serverKeyOf(cache.key);
    // ServerKey is kept for worldProven, which stays false until answer returns Done.
    clientFinal = withoutProof + ",p=" + crypto::toBase64(xorBytes(clientKey, signature));
    return Step::Done;
}

bool ClientExchange::worldProven(const std::string& serverFinal) const {
    const auto fields = attributes(serverFinal, "v");
    if (!fields || serverKey_.empty()) {
        return false;
    }
    const auto signature = key32((*fields)[0]);
    return signature && crypto::sameSecret(*signature, crypto::hmacSha256(serverKey_, authMessage_));
}

bool ServerExchange::start(const std::string& clientFirst, const Verifier& verifier,
                           std::string nonce) {
    const std::string header = GS2_HEADER;
    if (clientFirst.compare(0, header.size(), header) != 0) {
        return false;
    }
    const std::string bare = clientFirst.substr(header.size());
    const auto fields = attributes(bare, "nr");
    // The user name must be empty; extra attributes already failed in attributes.
    if (!fields || !(*fields)[0].empty() || !isNonce((*fields)[1])) {
        return false;
    }
    verifier_ = verifier;
    clientFirstBare_ = bare;
    // finish demands exactly this combined nonce back.
    nonce_ = (*fields)[1] + (nonce.empty() ? freshNonce() : nonce);
    serverFirst_ = "r=" + nonce_ + ",s=" + crypto::toBase64(verifier.salt) +
                   ",i=" + std::to_string(verifier.iterations);
    return true;
}

ServerExchange::Outcome ServerExchange::finish(const std::string& clientFinal) {
    const auto fields = attributes(clientFinal, "crp");
    // An empty serverFirst_ means start never succeeded.
    if (serverFirst_.empty() || !fields || "c=" + (*fields)[0] != CHANNEL_BINDING) {
        return Outcome::Malformed;
    }
    const auto proof = key32((*fields)[2]);
    if (!proof) {
        return Outcome::Malformed;
    }
    // A proof for another exchange (a replayed one) names another nonce.
    if ((*fields)[1] != nonce_) {
        return Outcome::WrongProof;
    }
    // The proof is the last field, so cutting at the last ",p=" gives the same final-without-proof
    // the client used.
    authMessage_ = clientFirstBare_ + "," + serverFirst_ + "," +
                   clientFinal.substr(0, clientFinal.rfind(",p="));
    const std::string signature = crypto::hmacSha256(verifier_.storedKey, authMessage_);
    // XOR undoes the client's masking; the hash matches StoredKey only for a key from the right
    // password, salt and count.
    const std::string clientKey = xorBytes(*proof, signature);
    return crypto::sameSecret(crypto::sha256(clientKey), verifier_.storedKey) ? Outcome::Proven
                                                                              : Outcome::WrongProof;
}

std::string ServerExchange::finalMessage() const {
    return "v=" + crypto::toBase64(crypto::hmacSha256(verifier_.serverKey, authMessage_));
}

}  // namespace scram
