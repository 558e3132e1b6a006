#pragma once
// Hashes, MACs, Base64, hex and random bytes (OpenSSL). Byte strings are std::string.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// The 32-byte SHA-256 digest of `data`.
std::string sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// The 32-byte HMAC-SHA256 of `data` under `key` (any key length).
std::string hmac_sha256(std::string_view key, std::string_view data);

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Decodes canonical standard Base64: the length a multiple of four with the right
// number of "=", only alphabet characters (no white space, no URL-safe "-" or "_"), and
// the unused bits of the last character zero. Anything else gives a description of the
// fault ("invalid character '-' at offset 12", "invalid length", …).
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Lower-case hexadecimal form of `bytes`.
std::string hex_encode(std::string_view bytes);

// `n` bytes from the operating system's random source.
std::string random_bytes(std::size_t n);

}  // namespace corvane
