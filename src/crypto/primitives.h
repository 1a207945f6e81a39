#pragma once

// The few cryptographic primitives the world's logins need, from libgcrypt:
// SHA-256, HMAC-SHA-256, PBKDF2-HMAC-SHA-256, a comparison whose time does not
// depend on where two secrets differ, and base64 (libgpg-error's); random
// bytes from the system. Every byte string is raw bytes in a std::string.

#include <cstddef>
#include <optional>
#include <string>

namespace crypto {

inline constexpr std::size_t SHA256_BYTES = 32;

std::string sha256(const std::string& data);
std::string hmacSha256(const std::string& key, const std::string& data);
// PBKDF2 with HMAC-SHA-256 and a 32-byte result; `iterations` is at least 1.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations);
// True when both are the same bytes. Takes as long for every pair of one
// length, so that a guess learns nothing from the time the answer took.
bool sameSecret(const std::string& a, const std::string& b);
// `size` bytes from the system's source of randomness (salts, nonces).
std::string randomBytes(std::size_t size);

// Standard base64 with padding, no line breaks.
std::string toBase64(const std::string& bytes);
// std::nullopt unless `text` is canonical padded base64: only the 64
// letters, length a multiple of 4, at most two '=' and only at the end.
std::optional<std::string> fromBase64(const std::string& text);

}  // namespace crypto
