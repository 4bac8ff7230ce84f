/*
 * Walks JPEG data marker by marker and turns it into a frame header, stream properties and, in
 * slice mode, one record per scan with its tables. jpeg_scan_for_marker finds a marker,
 * jpeg_next_segment measures its segment, and the parse_jpeg_* functions each check one whole
 * segment and return its length, or 0 on failure. ingest drives them from SOI onwards and returns
 * how many bytes it has finished with; addSlice takes over at SOS to find where the entropy-coded
 * data ends. Tables gather in the parser's members until a scan takes them, so segments must be
 * handled in stream order. The getters report what earlier ingest calls left in those members.
 */
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"

#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace svg {

namespace L = bitstream_limits;

namespace {

// The second byte of each marker, after 0xFF. RST0 to RST7, SOI and EOI are consecutive, which
// lets jpeg_next_segment test the markers without a payload as one range.
enum : uint8_t {
    SOF0 = 0xC0, DHT = 0xC4, DAC = 0xCC, RST0 = 0xD0, RST7 = 0xD7, SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, DQT = 0xDB,
    DNL = 0xDC, DRI = 0xDD, APP0 = 0xE0, APP1 = 0xE1, APP14 = 0xEE, COM = 0xFE
};

// Natural (raster) position of each zigzag index.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Example quantisation tables, raster order.
constexpr uint8_t kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                             99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The typical Huffman codes as (symbol, code length): the DC tables' symbols 0 to 11 with their
// lengths, and for the AC tables the symbols of lengths 2 to 15; every other AC symbol (end of
// block, zero run, runs 0-15 of sizes 1-10) has length 16.
struct SymbolLength {
    // Length is in bits, 1 to 16, so length - 1 indexes the per-length counts in buildTable.
    uint8_t symbol, length;
};
constexpr SymbolLength kDcLuminance[] = {{0, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3},  {5, 3},
                                         {6, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 8}, {11, 9}};
constexpr SymbolLength kDcChrominance[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4},   {5, 5},
                                           {6, 6}, {7, 7}, {8, 8}, {9, 9}, {10, 10}, {11, 11}};
// Lists 37 symbols; buildTable adds the other 125 of the 162 AC symbols with length 16.
constexpr SymbolLength kAcLuminance[] = {
    {0x01, 2},  {0x02, 2},  {0x03, 3},  {0x00, 4},  {0x04, 4},  {0x11, 4},  {0x05, 5},  {0x12, 5},  {0x21, 5},
    {0x31, 6},  {0x41, 6},  {0x06, 7},  {0x13, 7},  {0x51, 7},  {0x61, 7},  {0x07, 8},  {0x22, 8},  {0x71, 8},
    {0x14, 9},  {0x32, 9},  {0x81, 9},  {0x91, 9},  {0xA1, 9},  {0x08, 10}, {0x23, 10}, {0x42, 10}, {0xB1, 10},
    {0xC1, 10}, {0x15, 11}, {0x52, 11}, {0xD1, 11}, {0xF0, 11}, {0x24, 12}, {0x33, 12}, {0x62, 12}, {0x72, 12},
    {0x82, 15}};
constexpr SymbolLength kAcChrominance[] = {
    {0x00, 2},  {0x01, 2},  {0x02, 3},  {0x03, 4},  {0x11, 4},  {0x04, 5},  {0x05, 5},  {0x21, 5},  {0x31, 5},
    {0x06, 6},  {0x12, 6},  {0x41, 6},  {0x51, 6},  {0x07, 7},  {0x61, 7},  {0x71, 7},  {0x13, 8},  {0x22, 8},
    {0x32, 8},  {0x81, 8},  {0x08, 9},  {0x14, 9},  {0x42, 9},  {0x91, 9},  {0xA1, 9},  {0xB1, 9},  {0xC1, 9},
    {0x09, 10}, {0x23, 10}, {0x33, 10}, {0x52, 10}, {0xF0, 10}, {0x15, 11}, {0x62, 11}, {0x72, 11}, {0xD1, 11},
    {0x0A, 12}, {0x16, 12}, {0x24, 12}, {0x34, 12}, {0xE1, 14}, {0x25, 15}, {0xF1, 15}};

// Turns (symbol, length) pairs into the form a DHT segment carries: a count of codes per length,
// then the symbols in code order. For kDcLuminance that gives bits[1] = 1, bits[2] = 5 and bits[3]
// to bits[8] = 1 each.
template <size_t N> jpeg_huffman_table buildTable(const SymbolLength (&given)[N], bool ac)
{
    std::vector<SymbolLength> pairs(given, given + N);
    if (ac) {
        // Marks the symbols that already have a length, so that the sweep over all runs and sizes
        // below cannot enter one twice.
        bool listed[256] = {};
        for (const SymbolLength& p : given)
            listed[p.symbol] = true;
        const auto add = [&](unsigned s) {
            if (!listed[s])
                pairs.push_back({static_cast<uint8_t>(s), 16});
        };
        add(0x00);
        add(0xF0);
        for (unsigned run = 0; run < 16; ++run)
            for (unsigned size = 1; size <= 10; ++size)
                add((run << 4) | size);
    }
    // Huffman codes are assigned in table order, shortest first, so the order of symbols decides
    // their codes. Ties in length go by symbol value, which also makes the result independent of
    // the order in which pairs were added.
    std::sort(pairs.begin(), pairs.end(), [](const SymbolLength& a, const SymbolLength& b) {
        return a.length != b.length ? a.length < b.length : a.symbol < b.symbol;
    });
    jpeg_huffman_table t;
    t.present = 1;
    for (size_t i = 0; i < pairs.size(); ++i) {
        ++t.bits[pairs[i].length - 1];
        t.huffval[i] = pairs[i].symbol;
    }
    return t;
}

// Reads two bytes without a bounds check; callers make sure both are there.
uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t be32(const uint8_t* p)
{
    // Each byte is widened before the shift, since a promoted int would overflow at << 24 for
    // values from 0x80.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Tells whether jpeg_next_segment may trust the two bytes after the marker as a length. Markers
// outside these ranges have their extent measured another way there.
bool hasLength(uint8_t m)
{
    return (m >= 0xC0 && m <= 0xC4) || (m >= 0xC9 && m <= 0xCC) || (m >= 0xDA && m <= 0xDD) ||
           (m >= 0xE0 && m <= 0xEF) || m == COM;
}

// The gaps in the range are 0xC4 (DHT), 0xC8 and 0xCC (DAC), which are not frame headers.
bool isSof(uint8_t m)
{
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

// The segment's whole length from its 16-bit length field, 0 when the data does not hold the
// segment or the data does not begin with the marker.
uint32_t wholeSegment(const uint8_t* data, uint32_t size, uint8_t marker)
{
    // Four bytes cover the marker and the length field, so the read below stays inside the data.
    if (!data || size < 4 || data[0] != 0xFF || data[1] != marker)
        return 0;
    // The length field counts itself but not the marker, hence the 2: a DRI segment with a field
    // of 4 is 6 bytes long.
    const uint32_t length = uint32_t(be16(data + 2)) + 2;
    return length <= size ? length : 0;
}

// Limits sampling factors to powers of two; a factor of 3 makes parse_jpeg_sof reject the frame.
bool validFactor(unsigned f)
{
    return f == 1 || f == 2 || f == 4;
}

} // namespace

// Returns the first component with this id, or null. The extra bound of 4 keeps the loop inside
// the component array whatever componentCount holds.
const jpeg_frame_header::Component* jpeg_frame_header::getComponentById(uint8_t id) const
{
    for (unsigned i = 0; i < componentCount && i < 4; ++i)
        if (components[i].id == id)
            return &components[i];
    return nullptr;
}

jpeg_frame_header::Component* jpeg_frame_header::getComponentById(uint8_t id)
{
    // Shares the const lookup; casting constness away is valid because this overload is called on
    // a non-const object.
    return const_cast<Component*>(static_cast<const jpeg_frame_header*>(this)->getComponentById(id));
}

// Returns the offset of the first 0xFF at or after position that is followed by a byte from 0xC0
// to 0xFE, or size when there is none. Stuffed zeros (FF 00) are therefore passed over. It looks
// at the second byte of each possible pair and can often skip two bytes at a time: in 12 34 FF D9
// from 0 it tests only 34 and D9, then returns 2.
uint32_t jpeg_scan_for_marker(const uint8_t* data, uint32_t size, uint32_t position)
{
    if (!data)
        return size;
    // Held in 64 bits so that a position near the top of the 32-bit range cannot wrap to the
    // start.
    uint64_t i = uint64_t(position) + 1;
    while (i < size) {
        const uint8_t b = data[i];
        if (b == 0xFF) {
            // This 0xFF may itself start a marker, so the step is a single byte and it becomes
            // data[i - 1] next time. In a run of fill bytes, FF FF D8, the offset returned is that
            // of the last 0xFF.
            ++i;
        } else if (b >= 0xC0 && data[i - 1] == 0xFF) {
            return static_cast<uint32_t>(i - 1);
        } else {
            i += 2; // neither this byte nor, with it as its 0xFF, the next one is a marker
        }
    }
    return size;
}

// Finds the next marker and fills in its extent. True does not mean the payload is present: offset
// + length may lie beyond size, and callers compare them before reading on.
bool jpeg_next_segment(const uint8_t* data, uint32_t size, uint32_t position, JpegSegment& segment)
{
    segment.offset = jpeg_scan_for_marker(data, size, position);
    if (segment.offset >= size)
        return false;
    const uint32_t at = segment.offset;
    // The scan only reports an offset whose following byte is inside the data, so at + 1 can be
    // read.
    segment.marker = data[at + 1];
    const uint8_t m = segment.marker;
    if (hasLength(m)) {
        if (uint64_t(at) + 4 > size)
            return false;
        segment.length = uint32_t(be16(data + at + 2)) + 2;
    } else if (m >= RST0 && m <= EOI) {
        segment.length = 2;
    } else {
        // With no length to read, the segment extends to the following marker; until that one has
        // arrived the extent is unknown and the call fails.
        const uint32_t next = jpeg_scan_for_marker(data, size, at + 1);
        if (next >= size)
            return false;
        segment.length = next - at;
    }
    return true;
}

// Accepts SOF0-3, SOF9-11 and SOF13-15. The header is filled in as it is checked, so after a 0
// return it may be half written; ingest passes a local one for that reason.
unsigned parse_jpeg_sof(const uint8_t* data, uint32_t size, jpeg_frame_header& h)
{
    if (!data || size < 2 || data[0] != 0xFF)
        return 0;
    const uint8_t m = data[1];
    if (m >= 0xC0 && m <= 0xC3) {
        h.process = m - 0xC0;
        h.arithmetic = 0;
    } else if (m >= 0xC9 && m <= 0xCB) {
        h.process = m - 0xC8;
        h.arithmetic = 1;
    } else if (m >= 0xCD && m <= 0xCF) {
        // Maps 0xCD to 0xCF to 4 to 6, the differential entries of the name list in profile().
        h.process = m - 0xC9;
        h.arithmetic = 1;
    } else {
        return 0;
    }
    const uint32_t length = wholeSegment(data, size, m);
    // Makes sure the component count at data[9] is inside the segment.
    if (length < 10)
        return 0;
    const unsigned n = data[9];
    // The length field must match the component count exactly: three components need 8 + 9 = 17.
    // This also bounds the reads of the loop below.
    if (n < 1 || n > 4 || length - 2 != 8 + 3 * n)
        return 0;
    h.precision = data[4];
    // Zero is accepted here, as a DNL segment after the first scan can supply the height; see
    // addSlice.
    h.height = be16(data + 5);
    h.width = be16(data + 7);
    h.componentCount = static_cast<uint8_t>(n);
    // Starting at 1 and only growing, the maxima are never 0 for an accepted frame, and
    // getStreamInfo divides by multiples of them.
    h.maxH = h.maxV = 1;
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* c = data + 10 + 3 * i;
        jpeg_frame_header::Component& k = h.components[i];
        k.id = c[0];
        k.h = c[1] >> 4;
        k.v = c[1] & 0x0F;
        k.tq = c[2];
        if (!validFactor(k.h) || !validFactor(k.v) || k.tq > 3)
            return 0;
        h.maxH = std::max(h.maxH, k.h);
        h.maxV = std::max(h.maxV, k.v);
    }
    return length;
}

unsigned parse_jpeg_sos(const uint8_t* data, uint32_t size, jpeg_scan_header& h)
{
    const uint32_t length = wholeSegment(data, size, SOS);
    if (length < 5)
        return 0;
    const unsigned n = data[4];
    // Exact match again: a scan of three components has a length field of 6 + 6 = 12. Scans of
    // four components are refused.
    if (n < 1 || n > 3 || length - 2 != 6 + 2 * n)
        return 0;
    h.componentCount = static_cast<uint8_t>(n);
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* c = data + 5 + 2 * i;
        h.components[i].id = c[0];
        h.components[i].td = c[1] >> 4;
        h.components[i].ta = c[1] & 0x0F;
        if (h.components[i].td > 3 || h.components[i].ta > 3)
            return 0;
    }
    // The three bytes after the component list: spectral start, spectral end, and the two
    // approximation nibbles. They are passed on without a range check.
    const uint8_t* t = data + 5 + 2 * n;
    h.ss = t[0];
    h.se = t[1];
    h.ah = t[2] >> 4;
    h.al = t[2] & 0x0F;
    return length;
}

// One segment may define several tables, each a byte of precision and index followed by 64 values;
// two 8-bit tables make 4 + 65 + 65 = 134 bytes. Tables read before a bad one stay written, so the
// caller has to discard the set on 0.
unsigned parse_jpeg_dqt(const uint8_t* data, uint32_t size, jpeg_quantization_tables& tables)
{
    const uint32_t length = wholeSegment(data, size, DQT);
    if (length < 4)
        return 0;
    uint32_t p = 4;
    while (p < length) {
        const unsigned pq = data[p] >> 4, tq = data[p] & 0x0F;
        if (tq > 3 || pq > 1)
            return 0;
        const uint32_t bytes = pq ? 128 : 64;
        // p is below length here, so the subtraction cannot wrap.
        if (length - p - 1 < bytes)
            return 0;
        jpeg_quantization_table& t = tables[tq];
        t.precision = static_cast<uint8_t>(pq);
        // Values stay in the zigzag order of the stream; init_with_K1_tables produces the same
        // order.
        for (unsigned i = 0; i < 64; ++i)
            t.values[i] = pq ? be16(data + p + 1 + 2 * i) : data[p + 1 + i];
        t.present = 1;
        p += 1 + bytes;
    }
    return length;
}

// One segment may define several tables: a class and index byte, 16 counts, then the symbols. As
// with DQT, tables ahead of a bad one have already been stored when 0 is returned.
unsigned parse_jpeg_dht(const uint8_t* data, uint32_t size, jpeg_huffman_tables& tables)
{
    const uint32_t length = wholeSegment(data, size, DHT);
    if (length < 4)
        return 0;
    uint32_t p = 4;
    while (p < length) {
        const uint8_t tcth = data[p];
        // The high nibble must be 0 (DC) or 1 (AC), and the index 0 to 3.
        if (tcth > 0x1F || (tcth & 0x0F) > 3)
            return 0;
        if (length - p < 17)
            return 0;
        jpeg_huffman_table& t = (tcth >> 4) ? tables.ac[tcth & 3] : tables.dc[tcth & 3];
        unsigned count = 0;
        for (unsigned i = 0; i < 16; ++i)
            count += data[p + 1 + i];
        // A symbol is one byte, so more than 256 cannot be valid. The second test keeps the copy
        // inside the segment; p + 17 was shown to fit just above.
        if (count > 256 || count > length - p - 17)
            return 0;
        std::memcpy(t.bits, data + p + 1, 16);
        std::memcpy(t.huffval, data + p + 17, count);
        t.present = 1;
        p += 17 + count;
    }
    return p == length ? length : 0;
}

// Reads pairs of table selector and value. A DC value is taken as it is, an AC value must be 1 to
// 63. Pairs before a bad one are already stored; ingest goes back to default conditioning in that
// case.
unsigned parse_jpeg_dac(const uint8_t* data, uint32_t size, jpeg_arithmetic_tables& tables)
{
    const uint32_t length = wholeSegment(data, size, DAC);
    if (length < 4 || (length - 2) % 2 != 0)
        return 0;
    for (uint32_t p = 4; p + 1 < length; p += 2) {
        const unsigned tc = data[p] >> 4, tb = data[p] & 0x0F;
        const uint8_t cs = data[p + 1];
        if (tb > 3)
            return 0;
        if (tc == 0) {
            tables.dcConditioning[tb] = cs;
        } else if (tc == 1 && cs >= 1 && cs <= 63) {
            tables.acConditioning[tb] = cs;
        } else {
            return 0;
        }
    }
    return length;
}

// Leaves interval untouched on failure. An interval of 0 is valid and means no restart markers.
unsigned parse_jpeg_dri(const uint8_t* data, uint32_t size, uint16_t& interval)
{
    if (wholeSegment(data, size, DRI) != 6)
        return 0;
    interval = be16(data + 4);
    return 6;
}

// A line count of 0 counts as failure, and lines is then left as it was.
unsigned parse_jpeg_dnl(const uint8_t* data, uint32_t size, uint16_t& lines)
{
    if (wholeSegment(data, size, DNL) != 6 || be16(data + 4) == 0)
        return 0;
    lines = be16(data + 4);
    return 6;
}

unsigned parse_jpeg_jfif(const uint8_t* data, uint32_t size, uint16_t& first, uint16_t& second)
{
    const uint32_t length = wholeSegment(data, size, APP0);
    // Five bytes are compared so that the terminating zero of the identifier is checked too.
    if (length < 18 || std::memcmp(data + 4, "JFIF", 5) != 0)
        return 0;
    if (data[11] == 0) {
        first = second = 1;
        return length;
    }
    // Pixel aspect is vertical density over horizontal, so the field stored second comes first: 72
    // across and 144 down gives 144:72, pixels twice as wide as high.
    first = be16(data + 14);
    second = be16(data + 12);
    return first != 0 && second != 0 ? length : 0;
}

unsigned parse_jpeg_adobe(const uint8_t* data, uint32_t size, uint8_t& transform)
{
    const uint32_t length = wholeSegment(data, size, APP14);
    // Sixteen bytes reach just to the transform byte at data[15]. The identifier has no
    // terminating zero; data[9] is the high byte of the version after it.
    if (length < 16 || std::memcmp(data + 4, "Adobe", 5) != 0 || data[9] != 0)
        return 0;
    transform = data[15];
    return length;
}

// Reads orientation and pixel aspect from the first image directory of the Exif block. Outputs
// without a usable entry keep their values, so a non-zero return does not mean that anything was
// set.
unsigned parse_jpeg_exif(const uint8_t* data, uint32_t size, uint16_t& orientation, uint16_t& aspectNum,
                         uint16_t& aspectDen)
{
    const uint32_t length = wholeSegment(data, size, APP1);
    if (length < 18 || std::memcmp(data + 4, "Exif\0\0", 6) != 0)
        return 0;
    const uint32_t fieldLength = length - 2; // the segment's own length field
    // Offsets inside the block count from this point, not from the start of the segment. The
    // minimum of 18 bytes guarantees the 8-byte TIFF header.
    const uint8_t* tiff = data + 10;
    const uint32_t tiffSize = fieldLength - 8;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42)
        big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0)
        big = false;
    else
        return 0;
    // Both readers follow the byte order the header declared and do no bounds check; every offset
    // is tested before it is used.
    const auto u16 = [&](uint32_t at) -> uint32_t {
        return big ? (uint32_t(tiff[at]) << 8) | tiff[at + 1] : (uint32_t(tiff[at + 1]) << 8) | tiff[at];
    };
    const auto u32 = [&](uint32_t at) -> uint32_t {
        return big ? be32(tiff + at)
                   : (uint32_t(tiff[at + 3]) << 24) | (uint32_t(tiff[at + 2]) << 16) | (uint32_t(tiff[at + 1]) << 8) |
                         tiff[at];
    };
    const uint32_t ifd = u32(4);
    if (ifd > fieldLength - 8 || uint64_t(ifd) + 2 > tiffSize)
        return 0;
    const uint32_t count = u16(ifd);
    // Widened to 64 bits so that neither sum can wrap; once this holds, each 12-byte entry of the
    // loop lies inside the block.
    if (uint64_t(ifd) + 2 + uint64_t(count) * 12 > tiffSize)
        return 0;
    uint32_t res[2][2] = {}; // X, Y: numerator, denominator
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        if (tag == 274 && type == 3 && n == 1) {
            // A single 16-bit value is stored in the entry itself, in the first two bytes of its
            // value field, whichever the byte order.
            orientation = static_cast<uint16_t>(u16(e + 8));
        } else if ((tag == 282 || tag == 283) && type == 5 && n == 1) {
            const uint32_t at = u32(e + 8);
            // A rational takes 8 bytes and fieldLength - 16 equals tiffSize - 8, so the last
            // offset accepted ends exactly at the end of the block. fieldLength is at least 16, so
            // this cannot wrap.
            if (at > fieldLength - 16)
                continue;
            res[tag - 282][0] = u32(at);
            res[tag - 282][1] = u32(at + 4);
        }
    }
    // All four parts must be non-zero, which also covers a missing entry, since res starts at
    // zero.
    if (res[0][0] && res[0][1] && res[1][0] && res[1][1]) {
        // Y resolution over X resolution, cross-multiplied: X = 72/1 and Y = 144/1 give 144 and
        // 72, reduced to 2:1. A ratio that does not fit 16 bits after reduction leaves the aspect
        // unchanged.
        unsigned long num = static_cast<unsigned long>(uint64_t(res[1][0]) * res[0][1]);
        unsigned long den = static_cast<unsigned long>(uint64_t(res[0][0]) * res[1][1]);
        if (unsigned long g = gcd<unsigned long>(num, den); g > 1) {
            num /= g;
            den /= g;
        }
        if (num <= 0xFFFF && den <= 0xFFFF) {
            aspectNum = static_cast<uint16_t>(num);
            aspectDen = static_cast<uint16_t>(den);
        }
    }
    return length;
}

// Gives table 0 the first example table and tables 1 and 2 the second; table 3 is not touched. The
// examples are in raster order, so each is permuted to the zigzag order that parse_jpeg_dqt
// stores: values[2] becomes raster[8], 12 for table 0.
void init_with_K1_tables(jpeg_quantization_tables& tables)
{
    for (unsigned t = 0; t < 3; ++t) {
        const uint8_t* raster = t == 0 ? kK1 : kK2;
        tables[t].present = 1;
        tables[t].precision = 0;
        for (unsigned i = 0; i < 64; ++i)
            tables[t].values[i] = raster[kZigzag[i]];
    }
}

// Copies the typical tables into dc[0..1] and ac[0..1], index 0 for luminance and 1 for
// chrominance; both arrays need room for two.
void init_with_K3_tables(jpeg_huffman_table* dc, jpeg_huffman_table* ac)
{
    struct Typical {
        jpeg_huffman_table dc[2], ac[2];
    };
    // Built once, on first use, from any thread.
    static const Typical typical = [] {
        Typical t;
        t.dc[0] = buildTable(kDcLuminance, false);
        t.dc[1] = buildTable(kDcChrominance, false);
        t.ac[0] = buildTable(kAcLuminance, true);
        t.ac[1] = buildTable(kAcChrominance, true);
        return t;
    }();
    dc[0] = typical.dc[0];
    dc[1] = typical.dc[1];
    ac[0] = typical.ac[0];
    ac[1] = typical.ac[1];
}

MJPEGBitstreamParser::MJPEGBitstreamParser(unsigned num, unsigned den, ticks duration, const ClockValue& c, bool slices_)
    : frameRateNum(num), frameRateDen(den), frameDuration(duration), clock(c), sliceMode(slices_)
{
}

// Handles one SOS. On true, parsing goes on at next; on false, ingest must return stop as its byte
// count and the scan has not been stored.
bool MJPEGBitstreamParser::addSlice(const uint8_t* data, uint32_t size, const JpegSegment& seg, uint32_t& next,
                                    uint32_t& stop)
{
    Slice slice;
    if (parse_jpeg_sos(data + seg.offset, size - seg.offset, slice.scan) == 0) {
        next = seg.offset + seg.length; // a bad scan header is stepped over
        return true;
    }
    if (slices.size() >= L::kMaxJpegScans) {
        stop = seg.offset;
        return false;
    }
    // Copied per slice, because a later DRI may change the interval between scans.
    slice.restartInterval = restartInterval;
    if (frameHeader.arithmetic) {
        slice.conditioning = conditioning;
    } else {
        // Moving empties the pending sets, so a slice carries only tables defined since the
        // previous scan. A null set on a later slice means that nothing new was defined for it.
        slice.quantTables = std::move(quantTables);
        slice.huffmanTables = std::move(huffmanTables);
        // The first scan has no predecessor to inherit from, so a missing set is replaced by the
        // standard tables, as many motion JPEG streams omit DHT.
        if (slices.empty()) {
            if (!slice.quantTables) {
                slice.quantTables = std::make_unique<jpeg_quantization_tables>();
                init_with_K1_tables(*slice.quantTables);
            }
            if (!slice.huffmanTables) {
                slice.huffmanTables = std::make_unique<jpeg_huffman_tables>();
                init_with_K3_tables(slice.huffmanTables->dc, slice.huffmanTables->ac);
            }
        }
    }
    slice.dataOffset = seg.offset + seg.length;
    // The entropy-coded data runs to the first marker that is not a restart marker.
    uint32_t reached = slice.dataOffset;
    uint32_t from = slice.dataOffset;
    JpegSegment end;
    for (;;) {
        const uint32_t m = jpeg_scan_for_marker(data, size, from);
        if (m >= size) {
            stop = reached;
            return false;
        }
        const uint8_t code = data[m + 1];
        if (code >= RST0 && code <= RST7) {
            // Remembers the end of the last restart marker seen; if the data runs out, this is how
            // far the scan counts as consumed.
            reached = m + 2;
            from = m + 1;
            continue;
        }
        // The closing segment must be complete as well, otherwise a cut-off DNL would be read as
        // the end of the scan with its height missing.
        if (!jpeg_next_segment(data, size, m, end) || end.offset != m || uint64_t(end.offset) + end.length > size) {
            stop = reached;
            return false;
        }
        break;
    }
    // The height may come from a DNL only after the first scan, and only if the SOF left it at 0.
    // slices is still empty at that point, so this test has to stay ahead of push_back.
    if (end.marker == DNL && slices.empty() && frameHeader.height == 0) {
        uint16_t lines = 0;
        parse_jpeg_dnl(data + end.offset, size - end.offset, lines);
        frameHeader.height = lines;
    }
    // Restart markers inside the scan are part of this size.
    slice.dataSize = end.offset - slice.dataOffset;
    slices.push_back(std::move(slice));
    // The closing marker is not consumed, so that ingest handles it in its own loop, be it EOI,
    // new tables or another SOS.
    next = end.offset;
    return true;
}

// Returns the bytes dealt with; the caller continues from there. Without slice mode it stops right
// after the SOF, with it the call goes on to EOI and collects the scans. The seen flags start
// afresh on each call, so a call has to begin at or before an SOI. pictureFound is set at the SOF,
// before any scan has been read.
unsigned MJPEGBitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                      bool& pictureFound)
{
    soiSeen = sofSeen = eoiSeen = false;
    // The value used when there is no Adobe segment; getColorsEncoding takes only 0 as RGB.
    adobeTransform = 1;
    if (sliceMode) {
        slices.clear();
        quantTables.reset();
        huffmanTables.reset();
    }
    if (!data)
        return 0;
    uint32_t pos = 0;
    for (;;) {
        JpegSegment seg;
        if (!jpeg_next_segment(data, size, pos, seg))
            return pos;
        // An incomplete segment is not consumed, so its start is returned.
        if (uint64_t(seg.offset) + seg.length > size)
            return seg.offset;
        const uint8_t* at = data + seg.offset;
        const uint32_t left = size - seg.offset;
        uint32_t next = seg.offset + seg.length;
        const uint8_t m = seg.marker;
        if (m == SOI) {
            // A second SOI belongs to the next picture and is left for the next call.
            if (soiSeen)
                return seg.offset;
            soiSeen = true;
            if (sliceMode) {
                // Conditioning and restart interval do not carry over from one picture to the
                // next.
                conditioning = jpeg_arithmetic_tables();
                restartInterval = 0;
            }
        } else if (isSof(m)) {
            if (!soiSeen || sofSeen)
                return seg.offset;
            // Parsed into a local so that a rejected SOF leaves the previous frame header in
            // place.
            jpeg_frame_header h;
            if (parse_jpeg_sof(at, left, h) == 0)
                return seg.offset;
            frameHeader = h;
            sofSeen = true;
            streamInfoChanged = true;
            pictureFound = true;
            m_bHasStreamInfo = true;
            if (!sliceMode)
                return next;
        } else if (m == DQT || m == DHT || m == DAC || m == DRI) {
            if (!soiSeen)
                return seg.offset;
            // Without slice mode tables are stepped over unread.
            if (sliceMode) {
                if (m == DQT) {
                    if (!quantTables)
                        quantTables = std::make_unique<jpeg_quantization_tables>();
                    // A bad segment drops the whole pending set, including tables from earlier
                    // good segments since the last scan, because the parser may have half filled
                    // it.
                    if (parse_jpeg_dqt(at, left, *quantTables) == 0)
                        quantTables.reset();
                } else if (m == DHT) {
                    if (!huffmanTables)
                        huffmanTables = std::make_unique<jpeg_huffman_tables>();
                    if (parse_jpeg_dht(at, left, *huffmanTables) == 0)
                        huffmanTables.reset();
                } else if (m == DAC) {
                    if (parse_jpeg_dac(at, left, conditioning) == 0)
                        conditioning = jpeg_arithmetic_tables();
                } else {
                    uint16_t interval = 0;
                    if (parse_jpeg_dri(at, left, interval))
                        restartInterval = interval;
                }
            }
        } else if (m == SOS) {
            if (!soiSeen || !sofSeen)
                return seg.offset;
            if (sliceMode) {
                uint32_t stop = 0;
                if (!addSlice(data, size, seg, next, stop))
                    return stop;
            }
        } else if (m == APP0 || m == APP1 || m == APP14) {
            // Only segments between SOI and SOF count. JFIF and Exif both write the aspect ratio,
            // so the later one in the stream wins; a segment with another identifier changes
            // nothing, which is why the results are ignored.
            if (soiSeen && !sofSeen) {
                if (m == APP0)
                    parse_jpeg_jfif(at, left, sarNum, sarDen);
                else if (m == APP1)
                    parse_jpeg_exif(at, left, orientation, sarNum, sarDen);
                else
                    parse_jpeg_adobe(at, left, adobeTransform);
            }
        } else if (m == EOI) {
            if (eoiSeen)
                return seg.offset;
            eoiSeen = true;
            return next;
        }
        pos = next;
    }
}

// JPEG pictures do not refer to one another, so every packet is a key frame and a whole frame.
void MJPEGBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    packet.frameType = FRAME_TYPE_I;
    packet.picStruct = PIC_STRUCT_FRAME;
}

bool MJPEGBitstreamParser::isRandomAccessPoint() const
{
    return true;
}

// The order of the names matches the process numbers 0 to 6 that parse_jpeg_sof assigns.
std::string MJPEGBitstreamParser::profile() const
{
    static const char* const kNames[] = {"Baseline",
                                         "Extended",
                                         "Progressive",
                                         "LossLess",
                                         "DifferentialSequential",
                                         "DifferentialProgressive",
                                         "DifferentialLossLess"};
    return frameHeader.process <= 6 ? kNames[frameHeader.process] : "Unknown";
}

// JPEG has no levels, so the entropy coder is reported in this place.
std::string MJPEGBitstreamParser::level() const
{
    switch (frameHeader.arithmetic) {
    case 0: return "Huffman";
    case 1: return "Arithmetic";
    default: return "Unknown";
    }
}

// Derives the chroma layout from the ratio of the sampling factors, not their absolute values:
// luma 2x2 with chroma 1x1 is 4:2:0, and luma 4x2 with chroma 2x2 is 4:2:2. Layouts that match no
// case give kNone.
uint8_t MJPEGBitstreamParser::getColorsEncoding() const
{
    constexpr uint8_t kNone = 11;
    const jpeg_frame_header& f = frameHeader;
    const auto& c = f.components;
    const auto alike = [&](unsigned a, unsigned b) { return c[a].h == c[b].h && c[a].v == c[b].v; };
    switch (f.componentCount) {
    case 1: return VCE_MONO;
    case 3:
        // Tested before 4:4:4, because RGB has the same equal factors and differs only in the
        // Adobe transform.
        if (adobeTransform == 0 && alike(0, 1) && alike(1, 2))
            return VCE_RGB;
        if (!alike(1, 2))
            return kNone;
        if (c[0].h == c[1].h && c[0].v == c[1].v)
            return VCE_444;
        if (c[0].h == c[1].h && c[0].v == 2 * c[1].v)
            return VCE_422V;
        if (c[0].h == 2 * c[1].h && c[0].v == c[1].v)
            return VCE_422;
        if (c[0].h == 2 * c[1].h && c[0].v == 2 * c[1].v)
            return VCE_420;
        if (c[0].h == 4 * c[1].h && c[0].v == c[1].v)
            return VCE_411;
        return kNone;
    case 4:
        // Four components need an Adobe transform of 0 or 2; with the default of 1 the result is
        // kNone.
        if (alike(0, 1) && alike(1, 2) && alike(2, 3)) {
            if (adobeTransform == 0)
                return VCE_CMYK;
            if (adobeTransform == 2)
                return VCE_YCCK;
        }
        return kNone;
    default: return kNone;
    }
}

// Timing comes from the constructor's arguments, the picture properties from the last SOF and APPn
// segments.
std::shared_ptr<StreamInfo> MJPEGBitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    auto info = std::make_shared<VideoStreamInfo>(QOV_CODEC_MJPEG);
    info->rateNum = frameRateNum;
    info->rateDen = frameRateDen;
    info->frameDuration = frameDuration;
    info->duration = clock;
    const jpeg_frame_header& f = frameHeader;
    info->width = f.width;
    info->height = f.height;
    // One coded block unit covers 8 times the largest sampling factor. Rounding up to it gives the
    // decoded size: with maxV = 2 the unit is 16 lines and a height of 1080 becomes 1088.
    const uint32_t bw = 8u * f.maxH, bh = 8u * f.maxV;
    info->codedWidth = (f.width + bw - 1) / bw * bw;
    info->codedHeight = (f.height + bh - 1) / bh * bh;
    info->sarNum = sarNum;
    info->sarDen = sarDen;
    info->setColorSpace(getColorsEncoding(), f.precision, 2, 2, 2, false);
    info->interlaced = 0;
    info->fieldRate = 0;
    info->reorderDepth = 0;
    info->refFrames = 0;
    info->flags = VideoStreamInfo::kProgressive;
    return info;
}

} // namespace svg
