// svg::Blob: immutable bytes with a content type (empty, or printable ASCII in lower case), the
// private of a script Blob object. Only close() changes it (empties it). Engine-free; player
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svg {

class Blob {
public:
    Blob() = default;
    Blob(const uint8_t* bytes, int32_t length);
    // Bytes start to end - 1 of `source` (none when start >= end), with `type` when given.
    Blob(const Blob& source, int32_t start, int32_t end, const char* type);

    // An empty type, or one with a byte outside 0x20 to 0x7E, changes nothing; otherwise the
    // type becomes `t` in lower case.
    void setType(const char* t);
    void close();
    // Bytes from `bytes` (the constructor's parts, in order).
    void assign(std::vector<uint8_t>&& bytes) { m_vData = std::move(bytes); }

    const std::string& type() const { return m_strType; }
    const uint8_t* data() const { return m_vData.empty() ? nullptr : m_vData.data(); }
    int32_t size() const { return static_cast<int32_t>(m_vData.size()); }

    // Resolves slice arguments against `size`: a negative value counts from the end, a value
    // beyond the size is the size.
    static int32_t clampIndex(int32_t value, int32_t size);

private:
    std::string m_strType;
    std::vector<uint8_t> m_vData;
};

} // namespace svg
