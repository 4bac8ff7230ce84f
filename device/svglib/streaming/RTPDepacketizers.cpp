#include "device/svglib/streaming/RTPDepacketizers.h"

#include "device/svglib/streaming/RTSPMedia.h"

#include <algorithm>
#include <cstring>

namespace svg {

namespace {

// MSB-first bits of a byte string; reads past the end give zeros and set `over`.
struct BitReader {
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
    bool over = false;
    uint32_t read(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) {
            if (pos / 8 >= bytes.size()) {
                over = true;
                v <<= 1;
                continue;
            }
            v = v << 1 | ((bytes[pos / 8] >> (7 - pos % 8)) & 1u);
        }
        return v;
    }
    size_t left() const { return bytes.size() * 8 > pos ? bytes.size() * 8 - pos : 0; }
};

// The example tables of the JPEG standard, zig-zag order.
constexpr uint8_t kLumaQuantizer[64] = {
    16, 11,  12,  14,  12,  10,  16,  14,  13,  14,  18,  17,  16,  19,  24,  40,
    26, 24,  22,  22,  24,  49,  35,  37,  29,  40,  58,  51,  61,  60,  57,  51,
    56, 55,  64,  72,  92,  78,  64,  68,  87,  69,  55,  56,  80,  109, 81,  87,
    95, 98,  103, 104, 103, 62,  77,  113, 121, 112, 100, 120, 92,  101, 103, 99};
constexpr uint8_t kChromaQuantizer[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The standard's Huffman tables: code counts by length, then the symbols.
constexpr uint8_t kDCLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDCChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDCSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kACLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kACLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kACChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kACChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putHuffman(std::vector<uint8_t>& out, uint8_t classAndId, const uint8_t* bits, const uint8_t* symbols,
                uint32_t count)
{
    out.insert(out.end(), {0xFF, 0xC4});
    put16(out, 2 + 1 + 16 + count);
    out.push_back(classAndId);
    out.insert(out.end(), bits, bits + 16);
    out.insert(out.end(), symbols, symbols + count);
}

// SOI, JFIF, the tables, restart interval, frame and scan headers of a baseline picture with
// three components (Y at 2x1 for type 0, 2x2 for type 1; Cb and Cr at 1x1).
void makeHeaders(std::vector<uint8_t>& out, uint32_t type, uint32_t width, uint32_t height, const uint8_t* tables,
                 uint8_t precision, uint32_t tableCount, uint16_t restart)
{
    out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                           0x00, 0x01, 0x00, 0x00});
    size_t at = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        const uint32_t wide = (precision >> i) & 1;
        const uint32_t n = wide ? 128 : 64;
        out.insert(out.end(), {0xFF, 0xDB});
        put16(out, 2 + 1 + n);
        out.push_back(uint8_t(wide << 4 | i));
        out.insert(out.end(), tables + at, tables + at + n);
        at += n;
    }
    if (restart) {
        out.insert(out.end(), {0xFF, 0xDD, 0x00, 0x04});
        put16(out, restart);
    }
    const uint8_t chromaTable = tableCount > 1 ? 1 : 0;
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    put16(out, height);
    put16(out, width);
    out.insert(out.end(), {0x03, 0x01, uint8_t(type == 0 ? 0x21 : 0x22), 0x00, 0x02, 0x11, chromaTable, 0x03, 0x11,
                           chromaTable});
    putHuffman(out, 0x00, kDCLumaBits, kDCSymbols, sizeof kDCSymbols);
    putHuffman(out, 0x10, kACLumaBits, kACLumaSymbols, sizeof kACLumaSymbols);
    putHuffman(out, 0x01, kDCChromaBits, kDCSymbols, sizeof kDCSymbols);
    putHuffman(out, 0x11, kACChromaBits, kACChromaSymbols, sizeof kACChromaSymbols);
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
}

} // namespace

std::vector<uint8_t> parseStreamMuxConfigStr(const char* text, uint32_t* numSubFrames)
{
    const std::vector<uint8_t> bytes = parseHexa(text);
    BitReader r{bytes};
    if (r.read(1) != 0) // audioMuxVersion 1 is not sent by RTP senders
        return {};
    r.read(1); // allStreamsSameTimeFraming
    const uint32_t subFrames = r.read(6);
    if (r.read(4) != 0 || r.read(3) != 0 || r.over) // one program, one layer
        return {};
    if (r.left() < 16) // an AudioSpecificConfig has at least its object type, rate and channels
        return {};
    std::vector<uint8_t> config;
    while (r.left() >= 8)
        config.push_back(uint8_t(r.read(8)));
    if (const size_t rest = r.left())
        config.push_back(uint8_t(r.read(unsigned(rest)) << (8 - rest)));
    if (numSubFrames)
        *numSubFrames = subFrames;
    return config;
}

// ---- JPEG ----

void JPEGDepacketizer::makeTables(int q, uint8_t* luma, uint8_t* chroma)
{
    const int factor = std::clamp(q, 1, 99);
    const int scale = factor < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        luma[i] = uint8_t(std::clamp((kLumaQuantizer[i] * scale + 50) / 100, 1, 255));
        chroma[i] = uint8_t(std::clamp((kChromaQuantizer[i] * scale + 50) / 100, 1, 255));
    }
}

void JPEGDepacketizer::drop()
{
    if (m_bActive)
        ++m_uDropped;
    m_bActive = false;
    m_frame.clear();
}

bool JPEGDepacketizer::startFrame(const uint8_t* p, uint32_t size, uint32_t& at, uint32_t type, uint32_t q,
                                  uint16_t restart)
{
    uint8_t tables[256];
    uint8_t precision = 0;
    uint32_t tableBytes = 0;
    if (q < 128) {
        makeTables(int(q), tables, tables + 64);
        tableBytes = 128;
    } else {
        if (at + 4 > size)
            return false;
        precision = p[at + 1];
        const uint32_t length = (uint32_t(p[at + 2]) << 8) | p[at + 3];
        at += 4;
        Tables& cached = m_static[std::min<uint32_t>(q - 128, 126)];
        if (length == 0) {
            // Only static tables may be left out, once they were sent.
            if (q == 255 || !cached.known)
                return false;
            precision = cached.precision;
            tableBytes = uint32_t(cached.data.size());
            std::memcpy(tables, cached.data.data(), tableBytes);
        } else {
            if (length > sizeof tables || at + length > size)
                return false;
            tableBytes = length;
            std::memcpy(tables, p + at, length);
            at += length;
            if (q != 255) {
                cached.known = true;
                cached.precision = precision;
                cached.data.assign(tables, tables + length);
            }
        }
    }
    // The tables must fill whole 8-bit (64 bytes) or 16-bit (128 bytes) tables, at most four.
    uint32_t count = 0, used = 0;
    while (used < tableBytes && count < 4) {
        used += ((precision >> count) & 1) ? 128 : 64;
        ++count;
    }
    if (used != tableBytes || count == 0)
        return false;
    m_frame.clear();
    makeHeaders(m_frame, type, m_uWidth, m_uHeight, tables, precision, count, restart);
    m_uHeaderSize = uint32_t(m_frame.size());
    return true;
}

void JPEGDepacketizer::finish(const FrameSink& sink)
{
    if (m_frame.size() < size_t(m_uHeaderSize) + 2 || m_frame[m_frame.size() - 2] != 0xFF ||
        m_frame.back() != 0xD9)
        m_frame.insert(m_frame.end(), {0xFF, 0xD9});
    m_bActive = false;
    if (m_frame.size() > m_uMaxFrame) {
        ++m_uDropped;
    } else {
        sink(m_frame.data(), uint32_t(m_frame.size()));
    }
    m_frame.clear();
}

void JPEGDepacketizer::push(const uint8_t* p, uint32_t size, uint32_t timestamp, bool marker, const FrameSink& sink)
{
    if (size < 8) {
        drop();
        return;
    }
    const uint32_t offset = (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    uint32_t type = p[4];
    const uint32_t q = p[5];
    uint32_t at = 8;
    uint16_t restart = 0;
    if (type >= 64 && type <= 127) {
        if (size < 12) {
            drop();
            return;
        }
        restart = uint16_t((uint32_t(p[8]) << 8) | p[9]);
        at = 12;
        type -= 64;
    }
    if (offset == 0) {
        // Without markers (a replay) the frame being collected ends here.
        if (m_bActive && m_uTimestamp != timestamp && !m_bMarkers)
            finish(sink);
        drop();
        if (type > 1 || q == 0 || p[6] == 0 || p[7] == 0) {
            ++m_uDropped; // a picture layout or size this format cannot describe
            return;
        }
        m_uWidth = uint32_t(p[6]) * 8;
        m_uHeight = uint32_t(p[7]) * 8;
        if (!startFrame(p, size, at, type, q, restart)) {
            ++m_uDropped;
            return;
        }
        m_bActive = true;
        m_uTimestamp = timestamp;
    } else if (!m_bActive) {
        return; // the rest of a frame whose start was lost (counted once, with the start)
    } else if (timestamp != m_uTimestamp || offset != m_frame.size() - m_uHeaderSize) {
        drop(); // a fragment lost, reordered or past the end of what arrived
        return;
    }
    if (at > size) {
        drop();
        return;
    }
    if (m_frame.size() + (size - at) + 2 > m_uMaxFrame) {
        drop();
        return;
    }
    m_frame.insert(m_frame.end(), p + at, p + size);
    if (marker) {
        m_bMarkers = true;
        finish(sink);
    }
}

// ---- MP4A-LATM ----

void LATMDepacketizer::lost()
{
    // What follows may be the rest of the lost element: nothing is read before its end.
    ++m_uDropped;
    m_element.clear();
    m_bSkipToMarker = true;
}

bool LATMDepacketizer::emitComplete(const FrameSink& sink)
{
    // One element: per sub-frame its length (bytes of 255 and a last byte) and its payload.
    struct Span {
        size_t at, size;
    };
    Span spans[64];
    size_t at = 0;
    for (uint32_t i = 0; i <= m_uSubFrames; ++i) {
        size_t length = 0;
        for (;;) {
            if (at >= m_element.size())
                return false;
            const uint8_t b = m_element[at++];
            length += b;
            if (b != 255)
                break;
        }
        if (at + length > m_element.size())
            return false;
        spans[i] = Span{at, length};
        at += length;
    }
    for (uint32_t i = 0; i <= m_uSubFrames; ++i)
        if (spans[i].size)
            sink(m_element.data() + spans[i].at, uint32_t(spans[i].size));
    m_element.erase(m_element.begin(), m_element.begin() + std::ptrdiff_t(at));
    return true;
}

void LATMDepacketizer::push(const uint8_t* p, uint32_t size, bool marker, const FrameSink& sink)
{
    if (m_bSkipToMarker) {
        m_bSkipToMarker = !marker;
        return;
    }
    if (m_element.size() + size > m_uMax) {
        // An element longer than the bound: given up to its end.
        ++m_uDropped;
        m_element.clear();
        m_bSkipToMarker = !marker;
        return;
    }
    m_element.insert(m_element.end(), p, p + size);
    while (!m_element.empty() && emitComplete(sink)) {
    }
    if (marker && !m_element.empty()) {
        ++m_uDropped; // the element ends here: what is left does not add up
        m_element.clear();
    }
}

} // namespace svg
