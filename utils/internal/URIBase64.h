// Standard-alphabet base64 for data URIs. Folder-private; stateless, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace uri_detail {

// Padded with '='.
std::string base64Encode(const uint8_t* data, size_t size);
// Bytes outside the alphabet ('=' included) are skipped; never fails.
std::vector<uint8_t> base64Decode(const char* text, size_t size);

}  // namespace uri_detail
