// Checksum: an expected file digest from repository metadata ("sha" or "sha256"; MD5 is refused)
// and its verification over a file as stored or decompressed. Value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

struct Checksum {
    std::string value; // lowercase hexadecimal, as the metadata gives it
    std::string type;  // the metadata's type keyword

    bool digest(const std::string& path, bool decompress, std::vector<uint8_t>& out) const;
    bool verify(const std::string& path, bool decompress) const;
    bool check(const std::string& path) const { return verify(path, false); }
    bool checkOpen(const std::string& path) const { return verify(path, true); }
};

std::string hexText(const uint8_t* bytes, size_t length);

} // namespace updater
