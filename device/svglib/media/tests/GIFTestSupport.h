// Helpers of the GIF tests: an in-memory accessor (short reads, data not yet available, an
// endless generator) and the GIF tools (gifbuild, gifsicle, ImageMagick's coalesce).
#pragma once

#include "device/resac/ResAc.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace giftest {

// Serves bytes (or, with `generator`, as many bytes as asked, produced on demand) with at most
// `maxRead` bytes a read; `available` answers checkAvailable.
class BytesResAc : public ResAc {
public:
    explicit BytesResAc(std::vector<unsigned char> bytes, size_t maxRead = SIZE_MAX)
        : ResAc(nullptr, TYPE_FILE, URI::fromString("file:///data/anim.gif"), URI(), -1), m_aBytes(std::move(bytes)),
          m_nMaxRead(maxRead)
    {
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        ++reads;
        if (m_nPos >= here && m_nPos < m_aBytes.size())
            ++readsThatWait; // a link's read of bytes still on their way
        count = std::min(count, m_nMaxRead);
        if (m_nPos < here)
            count = std::min(count, here - m_nPos);
        if (generator) {
            generator(static_cast<unsigned char*>(buffer), count, m_nPos);
            m_nPos += count;
            bytesRead += count;
            return count;
        }
        const size_t n = std::min(count, m_aBytes.size() - m_nPos);
        std::copy_n(m_aBytes.data() + m_nPos, n, static_cast<unsigned char*>(buffer));
        m_nPos += n;
        bytesRead += n;
        return n;
    }
    void close() override { ResAc::close(); }
    int64_t seek(int64_t, Seek) override { return -1; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return !generator && m_nPos == m_aBytes.size(); }
    bool checkAvailable(size_t) override { return available && (m_nPos < here || eof()); }

    bool available = true;
    // Bytes come up to here (the rest still on its way: a read there would wait).
    size_t here = SIZE_MAX;
    int readsThatWait = 0;
    int reads = 0;
    size_t bytesRead = 0;
    // Fills `count` bytes of the endless stream at `offset`.
    std::function<void(unsigned char*, size_t, size_t)> generator;

private:
    std::vector<unsigned char> m_aBytes;
    size_t m_nPos = 0;
    size_t m_nMaxRead;
};

// gifbuild's GIF from a text specification; empty on failure.
inline std::vector<unsigned char> gifbuild(const svg::testing::ScratchDir& dir, const std::string& specPath,
                                           const std::string& name)
{
    const std::string out = dir.file(name);
    if (!svg::testing::run("gifbuild '" + specPath + "' > '" + out + "'"))
        return {};
    return svg::testing::readFile(out);
}

} // namespace giftest
