// Base64: RFC 4648 encoding and decoding in the standard and the URL-safe alphabet.
// Stateless; any thread. Decoding never fails: characters outside the alphabet are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qov {

// Standard alphabet ("+", "/"), padded with "=".
std::string base64Encode(const unsigned char* data, std::size_t size);
inline std::string base64Encode(const char* data, std::size_t size)
{
    return base64Encode(reinterpret_cast<const unsigned char*>(data), size);
}
// URL- and file-name-safe alphabet ("-", "_"), without padding.
std::string base64EncodeURLSafe(const unsigned char* data, std::size_t size);
inline std::string base64EncodeURLSafe(const char* data, std::size_t size)
{
    return base64EncodeURLSafe(reinterpret_cast<const unsigned char*>(data), size);
}

// Decoding keeps only the characters of the alphabet (padding, blanks, line breaks and the other
// alphabet's two characters are dropped) and ignores a single character left over at the end.
std::vector<unsigned char> base64Decode(const char* text, std::size_t size);
std::string base64DecodeUTF8(const char* text, std::size_t size);
std::vector<unsigned char> base64DecodeURLSafe(const char* text, std::size_t size);
std::string base64DecodeURLSafeUTF8(const char* text, std::size_t size);

}  // namespace qov
