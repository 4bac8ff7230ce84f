// The record libva-capture.so writes: each submitted picture with its buffers, in order. Read by
// the tests and benches that compare another program's VA-API submissions with ours.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace svg::testing {

inline constexpr char kVACaptureMagic[4] = {'V', 'A', 'P', 'I'};

struct CapturedBuffer {
    uint32_t type = 0, elementSize = 0, count = 0;
    std::vector<uint8_t> data; // elementSize × count bytes
    // Element i as T, or null when the element is smaller than T.
    template <class T> const T* element(size_t i = 0) const
    {
        if (elementSize < sizeof(T) || i >= count)
            return nullptr;
        return reinterpret_cast<const T*>(data.data() + i * elementSize);
    }
};

struct CapturedPicture {
    uint32_t target = 0;
    std::vector<CapturedBuffer> buffers;
    std::vector<const CapturedBuffer*> ofType(uint32_t type) const
    {
        std::vector<const CapturedBuffer*> out;
        for (const CapturedBuffer& b : buffers) {
            if (b.type == type)
                out.push_back(&b);
        }
        return out;
    }
};

// Every whole picture of the file; a cut-off last one is left out. `ok` is false when the file
// cannot be read or holds something else.
inline std::vector<CapturedPicture> readVACapture(const std::string& path, bool* ok = nullptr)
{
    std::vector<CapturedPicture> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (ok)
        *ok = f != nullptr;
    if (!f)
        return out;
    auto get = [f](uint32_t& v) { return fread(&v, sizeof v, 1, f) == 1; };
    char magic[4];
    while (fread(magic, 4, 1, f) == 1) {
        if (memcmp(magic, kVACaptureMagic, 4) != 0) {
            if (ok)
                *ok = false;
            break;
        }
        CapturedPicture p;
        uint32_t n = 0;
        if (!get(p.target) || !get(n))
            break;
        bool whole = true;
        for (uint32_t i = 0; i < n && whole; ++i) {
            CapturedBuffer b;
            whole = get(b.type) && get(b.elementSize) && get(b.count) && uint64_t(b.elementSize) * b.count < (1u << 30);
            if (whole) {
                b.data.resize(size_t(b.elementSize) * b.count);
                whole = fread(b.data.data(), 1, b.data.size(), f) == b.data.size();
            }
            p.buffers.push_back(std::move(b));
        }
        if (!whole)
            break;
        out.push_back(std::move(p));
    }
    fclose(f);
    return out;
}

} // namespace svg::testing
