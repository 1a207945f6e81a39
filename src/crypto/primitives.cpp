#include "crypto/primitives.h"

#include <gcrypt.h>

#include "platform/random_bytes.h"

#include <cstdlib>
#include <cstdio>

namespace crypto {

namespace {

// libgcrypt wants to be told once that the program has set it up; it keeps
// no secure memory of ours, so none is asked for.
void ensureInitialised() {
    static const bool initialised = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            std::fputs("libgcrypt is older than the one the program was built with\n", stderr);
            std::abort();
        }
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)initialised;
}

// A failure here is a broken library or an impossible argument, never
// input from a peer: there is nothing sound to go on with.
void mustSucceed(gcry_error_t error, const char* what) {
    if (error != 0) {
        std::fprintf(stderr, "libgcrypt: %s failed: %s\n", what, gcry_strerror(error));
        std::abort();
    }
}

constexpr char BASE64_LETTERS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

// Canonical form: the length a multiple of 4, padding only at the end, and
// the bits the padding leaves over zero (so that each byte string has one
// text, and a text is not taken for another).
bool isCanonicalBase64(const std::string& text) {
    if (text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        if (!isBase64Letter(text[i])) {
            return false;
        }
    }
    if (padding == 0) {
        return true;
    }
    const char last = text[text.size() - 1 - padding];
    const auto value = static_cast<unsigned>(std::string_view(BASE64_LETTERS).find(last));
    return (value & (padding == 1 ? 0x3u : 0xFu)) == 0;
}

}  // namespace

std::string sha256(const std::string& data) {
    ensureInitialised();
    std::string digest(SHA256_BYTES, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
    return digest;
}

std::string hmacSha256(const std::string& key, const std::string& data) {
    ensureInitialised();
    gcry_mac_hd_t mac = nullptr;
    mustSucceed(gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA256, 0, nullptr), "HMAC open");
    mustSucceed(gcry_mac_setkey(mac, key.data(), key.size()), "HMAC key");
    mustSucceed(gcry_mac_write(mac, data.data(), data.size()), "HMAC write");
    std::string digest(SHA256_BYTES, '\0');
    std::size_t size = digest.size();
    mustSucceed(gcry_mac_read(mac, digest.data(), &size), "HMAC read");
    gcry_mac_close(mac);
    return digest;
}

std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations) {
    ensureInitialised();
    std::string key(SHA256_BYTES, '\0');
    mustSucceed(gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256,
                                salt.data(), salt.size(), static_cast<unsigned long>(iterations),
                                key.size(), key.data()),
                "PBKDF2");
    return key;
}

bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string randomBytes(std::size_t size) {
    // The system's own source, as for session tokens: libgcrypt's generator
    // would gather entropy of its own on Windows (disk statistics and the
    // like), which only adds to what can go wrong.
    std::string bytes(size, '\0');
    if (!::randomBytes(bytes.data(), bytes.size())) {
        std::fputs("the system gave no random bytes\n", stderr);
        std::abort();
    }
    return bytes;
}

std::string toBase64(const std::string& bytes) {
    ensureInitialised();
    gpgrt_stream_t stream = gpgrt_fopenmem(0, "w+b");
    if (stream == nullptr) {
        std::abort();
    }
    gpgrt_b64state_t state = gpgrt_b64enc_start(stream, "");
    if (state == nullptr || gpgrt_b64enc_write(state, bytes.data(), bytes.size()) != 0 ||
        gpgrt_b64enc_finish(state) != 0) {
        std::abort();
    }
    void* buffer = nullptr;
    std::size_t size = 0;
    if (gpgrt_fclose_snatch(stream, &buffer, &size) != 0) {
        std::abort();
    }
    std::string text(static_cast<const char*>(buffer), size);
    gpgrt_free(buffer);
    // The encoder ends its lines; the letters are all we want.
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
    return text;
}

std::optional<std::string> fromBase64(const std::string& text) {
    if (!isCanonicalBase64(text)) {
        return std::nullopt;
    }
    ensureInitialised();
    gpgrt_b64state_t state = gpgrt_b64dec_start(nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string bytes = text;
    std::size_t size = 0;
    const gpg_error_t decoded = gpgrt_b64dec_proc(state, bytes.data(), bytes.size(), &size);
    const gpg_error_t finished = gpgrt_b64dec_finish(state);
    if (decoded != 0 || finished != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace crypto
