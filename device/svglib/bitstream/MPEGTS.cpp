/*
 * Takes a transport stream apart in layers. parse_ts_packet yields the payload pointer and the
 * unit-start flag of one packet, and these feed either PESHeader::push or PSISection::push, which
 * ignore data until a unit start and then gather bytes in a fixed buffer until the header or
 * section can be parsed. PCR, PTS and DTS share one unwrapping rule, so their results can be
 * compared directly. Payload pointers refer to the caller's packet, and descriptor pointers to the
 * section buffer, so neither outlives its memory.
 */
#include "device/svglib/bitstream/MPEGTS.h"

#include <cstring>

namespace L = svg::bitstream_limits;

namespace {

// The 33-bit counter wraps after 2^33 ticks, about 26.5 hours at 90 kHz.
constexpr int64_t kWrap = int64_t(1) << 33;

// A 33-bit time read after `reference` (both 90 kHz): into the reference's epoch, or the next
// one when the reference is within 2^20 of the wrap and the time is small.
int64_t unwrap(int64_t reference, int64_t t)
{
    const int64_t epoch = reference & ~(kWrap - 1);
    // 0x1FFF00000 is 2^33 - 2^20, so the next epoch is chosen within the last 11.65 seconds before
    // the wrap. Example: reference 0x1FFFFFF00 and time 0x100 give 0x200000100, which keeps time
    // rising across the wrap.
    if ((reference & (kWrap - 1)) <= 0x1FFF00000LL || t > 0xFFFFF)
        return epoch + t;
    return epoch + kWrap + t;
}

// The 33-bit time stamp of a PES header; false when its prefix bits are wrong.
bool timestamp(const uint8_t* p, int64_t& out)
{
    // The prefix is 2 for a lone PTS, 3 for a PTS followed by a DTS and 1 for that DTS. Any of the
    // three is accepted for either field.
    const unsigned prefix = p[0] >> 4;
    if (prefix != 1 && prefix != 2 && prefix != 3)
        return false;
    // The 33 bits are spread as 3 + 8 + 7 + 8 + 7, with marker bits between them that are shifted
    // out and not tested. Example: 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one second.
    out = (int64_t((p[0] >> 1) & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
          (int64_t(p[3]) << 7) | (p[4] >> 1);
    return true;
}

// The header length of a parsed PES header, or 0 when parse_pes_packet fails.
int pesHeader(const uint8_t* data, int size, int& streamId, int64_t& pts, int64_t& dts, int& payloadSize)
{
    int64_t escr = -1;
    const uint8_t* payload = nullptr;
    if (!parse_pes_packet(data, size, streamId, pts, dts, escr, payload, payloadSize))
        return 0;
    // A successful parse puts the payload at least six bytes in, so 0 is free to mean failure.
    return static_cast<int>(payload - data);
}

} // namespace

// The caller must supply a whole packet, because the checksum reads it to the end. The output is
// reset first, but a refusal after the sync byte leaves the fields read so far, so use them only
// when the result is true.
bool parse_ts_packet(const uint8_t* packet, ts_packet& out, const int64_t* previousPcr)
{
    out = ts_packet();
    out.PID = 8191;
    if (!packet || packet[0] != 0x47)
        return false;
    // XOR is its own inverse, which lets single bytes be taken out again later. The copy through
    // memcpy allows a packet at any alignment.
    uint32_t sum = 0;
    for (unsigned i = 0; i < L::kTsPacketSize; i += 4) {
        uint32_t w;
        std::memcpy(&w, packet + i, 4);
        sum ^= w;
    }
    // Takes byte k back out of the checksum.
    auto unsum = [&](unsigned k) {
        // The byte goes back to the same place within its word as it had in memory, so this works
        // in either byte order.
        uint32_t w = 0;
        std::memcpy(reinterpret_cast<uint8_t*>(&w) + (k & 3), packet + k, 1);
        sum ^= w;
    };
    out.transport_error_indicator = (packet[1] & 0x80) ? 1 : 0;
    out.payload_unit_start_indicator = (packet[1] & 0x40) ? 1 : 0;
    out.PID = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    out.continuity_counter = packet[3] & 0x0F;
    const unsigned afc = packet[3] & 0x30;
    const bool hasPayload = (afc & 0x10) != 0;
    unsigned payloadStart = 4;
    if (afc & 0x20) {
        const unsigned len = packet[4];
        // With a payload, at least one byte must remain: length 182 starts it at offset 187.
        // Without one, the field has to fill the packet exactly: 5 + 183 = 188.
        if (hasPayload ? len > 182 : len != 183)
            return false;
        payloadStart = 5 + len;
        if (len > 0) {
            const unsigned flags = packet[5];
            const unsigned afEnd = 5 + len;
            out.discontinuity_indicator = (flags & 0x80) ? 1 : 0;
            out.random_access_indicator = (flags & 0x40) ? 1 : 0;
            unsigned p = 6;
            if (flags & 0x10) {
                if (p + 6 > afEnd)
                    return false;
                // The base is 8 + 8 + 8 + 8 + 1 bits. The 27 MHz extension behind it is not read,
                // so the result stays in 90 kHz ticks.
                const int64_t base = (int64_t(packet[p]) << 25) | (int64_t(packet[p + 1]) << 17) |
                                     (int64_t(packet[p + 2]) << 9) | (int64_t(packet[p + 3]) << 1) |
                                     (packet[p + 4] >> 7);
                out.PCR = base;
                if (previousPcr && *previousPcr >= 0)
                    out.PCR = unwrap(*previousPcr, base);
                // A repeated packet may carry a freshly stamped PCR. Leaving these six bytes in
                // the checksum would make such a repeat look like different data.
                for (unsigned k = 0; k < 6; ++k)
                    unsum(p + k);
                p += 6;
            }
            if (flags & 0x08) {
                if (p + 6 > afEnd)
                    return false;
                // The OPCR value is not used, but its bytes leave the checksum for the same reason
                // as those of the PCR.
                for (unsigned k = 0; k < 6; ++k)
                    unsum(p + k);
                p += 6;
            }
            if (flags & 0x04)
                p += 1; // splice_countdown
            if (flags & 0x02) {
                // The first test keeps the length byte itself inside the adaptation field, since
                // the optional parts before it may have used up the room. The second does the same
                // for the private data it announces.
                if (p >= afEnd || p + 1 + packet[p] > afEnd)
                    return false;
                p += 1 + packet[p];
            }
            if (flags & 0x01) {
                if (p >= afEnd || p + 1 + packet[p] > afEnd)
                    return false;
            }
        }
    }
    out.checksum = sum;
    if (hasPayload && payloadStart < L::kTsPacketSize)
        out.payload = packet + payloadStart;
    return true;
}

// The counter advances only with packets that have a payload, so one without must repeat the
// previous value. Otherwise the next value is expected modulo 16, with 0 following 15. `duplicate`
// is set but never cleared here, so the caller must start it at false. discontinuity_indicator is
// not consulted: an announced jump also returns false.
bool check_continuity(const ts_packet& previous, const ts_packet& current, bool& duplicate)
{
    if (!current.payload)
        return previous.continuity_counter == current.continuity_counter;
    // An equal counter alone is not enough. The checksum must match too, which separates a
    // repeated packet from a loss that brought the counter round to the same value.
    if (previous.continuity_counter == current.continuity_counter && previous.payload &&
        previous.checksum == current.checksum) {
        duplicate = true;
        return true;
    }
    return current.continuity_counter == ((previous.continuity_counter + 1) & 0x0F);
}

// Succeeds only when the whole header lies within `size`, which is what lets PESHeader retry with
// more bytes. The payload size comes from the length field and can exceed the bytes at hand. Times
// that are absent stay -1.
bool parse_pes_packet(const uint8_t* data, int size, int& streamId, int64_t& pts, int64_t& dts, int64_t& escr,
                      const uint8_t*& payload, int& payloadSize)
{
    if (!data || size < 6 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return false;
    streamId = data[3];
    pts = dts = escr = -1;
    const int len = (data[4] << 8) | data[5];
    switch (streamId) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
        // These stream ids have no optional header, so the payload follows the six fixed bytes
        // directly and there are no times to read.
        payload = data + 6;
        payloadSize = len == 0 ? -1 : len;
        return true;
    default:
        break;
    }
    if (size < 9 || (data[6] & 0xC0) != 0x80)
        return false;
    const int h = data[8];
    if (9 + h > size)
        return false;
    const uint8_t flags = data[7];
    const int end = 9 + h;
    int p = 9;
    const unsigned ptsDts = flags >> 6;
    // With a PTS alone, decoding and presentation coincide, so the DTS takes the same value. The
    // flag value 1 is read as having no times.
    if (ptsDts == 2 || ptsDts == 3) {
        if (p + 5 > end || !timestamp(data + p, pts))
            return false;
        dts = pts;
        p += 5;
        if (ptsDts == 3) {
            if (p + 5 > end || !timestamp(data + p, dts))
                return false;
            p += 5;
        }
    }
    if (flags & 0x20) { // ESCR
        if (p + 6 > end)
            return false;
        uint64_t v = 0;
        for (int k = 0; k < 6; ++k)
            v = (v << 8) | data[p + k];
        // The 48 bits hold the base in groups of 3, 15 and 15 bits with markers between them, then
        // a 9-bit extension. Base times 300 plus extension gives 27 MHz units, unlike the PTS and
        // DTS.
        const int64_t base =
            (int64_t((v >> 43) & 7) << 30) | (int64_t((v >> 27) & 0x7FFF) << 15) | int64_t((v >> 11) & 0x7FFF);
        escr = base * 300 + int64_t((v >> 1) & 0x1FF);
        p += 6;
    }
    if (flags & 0x10)
        p += 3; // ES_rate
    if (flags & 0x08)
        p += 1; // DSM trick mode
    if (flags & 0x04)
        p += 1; // additional copy info
    if (flags & 0x02)
        p += 2; // PES CRC
    // The skips above read nothing, so one test after them is enough before the extension byte is
    // touched.
    if (p > end)
        return false;
    if (flags & 0x01) { // PES extension
        if (p + 1 > end)
            return false;
        const uint8_t ext = data[p++];
        // A skip may carry p past the end. Every later read in this block is guarded by its own
        // test, and the last test catches a skip with no read after it.
        if (ext & 0x80)
            p += 16;
        if (ext & 0x40) {
            if (p + 1 > end)
                return false;
            p += 1 + data[p];
        }
        if (ext & 0x20)
            p += 2;
        if (ext & 0x10) {
            if (p + 2 > end || (data[p] & 0xC0) != 0x40)
                return false;
            p += 2;
        }
        if (ext & 0x01) {
            if (p + 1 > end || !(data[p] & 0x80))
                return false;
            p += 1 + (data[p] & 0x7F);
        }
        if (p > end)
            return false;
    }
    // The payload starts where the header length says, not at p, so stuffing bytes after the last
    // field are passed over.
    payload = data + end;
    if (len != 0) {
        // The length field counts the three bytes behind it, the h optional bytes and the payload.
        // Example: length 100 with h = 5 leaves 92 bytes. A length below h + 3 cannot be true and
        // is refused.
        if (h + 2 >= len)
            return false;
        payloadSize = len - (h + 3);
    } else {
        payloadSize = -1;
    }
    return true;
}

// ---- PES header accumulator ----------------------------------------------------------------------

PESHeader::PESHeader()
{
    std::memset(buffer, 0, sizeof buffer);
}

void PESHeader::reset()
{
    waiting = true;
    parsed = false;
    stream_id = -1;
    referencePcr = -1;
    time = svg::UTCClockValue();
    DTS = PTS = -1;
    collected = 0;
    pushedSinceStart = 0;
    payloadLength = -1;
}

// Returns false until the header is complete, and true for the rest of the unit. `payloadBytes` is
// written only when true is returned.
bool PESHeader::push(bool unitStart, int64_t reference, const svg::UTCClockValue& at, const uint8_t* data,
                     unsigned size, unsigned& payloadBytes)
{
    if (unitStart) {
        waiting = false;
        parsed = false;
        stream_id = -1;
        PTS = DTS = -1;
        collected = 0;
        pushedSinceStart = 0;
        payloadLength = -1;
        referencePcr = reference;
        time = at;
    } else if (waiting) {
        return false;
    } else if (parsed) {
        // The header is done: the whole chunk is payload.
        payloadBytes = size;
        return true;
    }
    if (!data)
        size = 0;
    // This counts the bytes that do not fit the buffer as well, because the payload size is
    // derived from it. Example: chunks of 10 and 184 bytes with a 14-byte header leave 194 - 14 =
    // 180 payload bytes at the end of the second chunk.
    pushedSinceStart += size;
    // Once the buffer is full nothing more is copied, so a header longer than it stays unparsed
    // until the next unit start.
    const unsigned room = L::kPesHeaderBytes - collected;
    const unsigned take = size < room ? size : room;
    if (take > 0)
        std::memcpy(buffer + collected, data, take);
    collected += take;
    if (collected < 6 || buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 1)
        return parsed;
    int id = -1, length = -1;
    int64_t pts = -1, dts = -1;
    // The parse runs afresh on each push, and a failure may simply mean that more bytes are
    // needed.
    const int headerLength = pesHeader(buffer, static_cast<int>(collected), id, pts, dts, length);
    if (headerLength == 0)
        return parsed;
    stream_id = id;
    payloadLength = length;
    payloadBytes = static_cast<unsigned>(pushedSinceStart - static_cast<unsigned>(headerLength));
    auto check = [&](int64_t t) -> int64_t {
        if (t < 0)
            return -1;
        // Against the clock given with the unit start.
        const int64_t r = referencePcr;
        // Without a reference clock the raw 33-bit time is kept. With one, a time outside the
        // window becomes -1: at ten seconds, or 900000 ticks, reference 1000000 refuses a PTS of
        // 2000000. The header still counts as parsed, just without that time.
        const int64_t u = r >= 0 ? unwrap(r, t) : t;
        if (r >= 0 && (u < r - L::kPesTimeWindow || u > r + L::kPesTimeWindow))
            return -1;
        return u;
    };
    DTS = check(dts);
    PTS = check(pts);
    parsed = true;
    return true;
}

// ---- PSI sections --------------------------------------------------------------------------------

uint32_t mpegts_crc32(const uint8_t* data, size_t size)
{
    // Built once, on the first call, and read-only afterwards.
    static const auto table = [] {
        struct T {
            uint32_t v[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t.v[i] = c;
        }
        return t;
    }();
    // Starts from all ones, runs most significant bit first and does not invert at the end. That
    // is why a section that includes its own CRC comes out as 0, which PSISection::push relies on.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table.v[(crc >> 24) ^ data[i]];
    return crc;
}

PSISection::PSISection(unsigned cap) : capacity(cap), section(new uint8_t[cap]()) {}

PSISection::~PSISection()
{
    delete[] section;
}

// crcFailures is left alone on purpose: push calls this at every unit start, and clearing it here
// would stop failures from adding up across sections.
void PSISection::reset()
{
    waiting = true;
    parsed = false;
    complete = false;
    table_id = 0;
    totalLength = 0;
    table_id_extension = 0;
    version_number = -1;
    current_next_indicator = section_number = last_section_number = 0;
    collected = 0;
}

bool PSISection::push(bool unitStart, const uint8_t* data, unsigned size)
{
    if (!data)
        size = 0;
    if (unitStart) {
        // The call is virtual, so the program or stream list of the previous section is emptied
        // too.
        reset();
        waiting = false;
        if (size == 0)
            return false;
        // The pointer field counts the bytes that still belong to the preceding section, and they
        // are skipped. With 0 the new section starts at data[1].
        const unsigned pointer = data[0];
        if (size < pointer + 1)
            return false;
        const unsigned n = size - pointer - 1;
        collected = n < capacity ? n : capacity;
        std::memcpy(section, data + 1 + pointer, collected);
    } else {
        if (waiting)
            return parsed;
        if (complete)
            return parsed; // one parse per section: later bytes wait for the next unit start
        const unsigned room = capacity - collected;
        const unsigned n = size < room ? size : room;
        if (n > 0)
            std::memcpy(section + collected, data, n);
        collected += n;
    }
    if (collected < 3)
        return parsed;
    // The 12-bit length counts what follows the third byte. Example: B0 0D gives 13 + 3 = 16
    // bytes, a PAT with one program.
    totalLength = (((section[1] & 0x0F) << 8) | section[2]) + 3;
    if (totalLength > capacity) {
        complete = true; // cannot be held: refused
        return parsed;
    }
    if (collected < totalLength)
        return parsed;
    complete = true;
    // The CRC is tested only where the syntax bit says that the long form is used. A failed
    // section is dropped until the run of failures exceeds the limit; from then on sections are
    // parsed despite the mismatch, until a good one resets the count.
    if ((section[1] & 0x80) && mpegts_crc32(section, totalLength) != 0) {
        // Lossy links corrupt tables; some muxers write wrong checksums everywhere.
        if (++crcFailures <= L::kPsiCrcFailuresAccepted)
            return parsed;
    } else {
        crcFailures = 0;
    }
    parsed = parse();
    return parsed;
}

bool PSISection::parse()
{
    // Table id 0xFF is stuffing, and at least eight bytes are needed because section[7] is read
    // below. current_next_indicator is recorded without being tested.
    if (section[0] == 0xFF || !(section[1] & 0x80) || totalLength <= 7)
        return false;
    table_id = section[0];
    table_id_extension = (unsigned(section[3]) << 8) | section[4];
    version_number = (section[5] >> 1) & 0x1F;
    current_next_indicator = section[5] & 1;
    section_number = section[6];
    last_section_number = section[7];
    return true;
}

PATSection::PATSection() : PSISection(L::kPsiSectionCapacity) {}

void PATSection::reset()
{
    PSISection::reset();
    programs.clear();
}

bool PATSection::parse()
{
    if (!PSISection::parse() || table_id != 0 || totalLength < 12)
        return false;
    // Eight header bytes and four CRC bytes surround the four-byte entries: 16 bytes hold (16 -
    // 12) / 4 = 1 program. An entry for program number 0 is listed like the others.
    const unsigned count = ((totalLength & ~3u) - 12) / 4;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* e = section + 8 + 4 * i;
        programs.push_back({(unsigned(e[0]) << 8) | e[1], ((unsigned(e[2]) & 0x1F) << 8) | e[3]});
    }
    return true;
}

PMTSection::PMTSection() : PSISection(L::kPsiSectionCapacity) {}

void PMTSection::reset()
{
    PSISection::reset();
    streams.clear();
    PCR_PID = -1;
    program_info_length = 0;
}

bool PMTSection::parse()
{
    // Only a table that fits in a single section is taken. The minimum of 16 is twelve fixed bytes
    // plus the CRC.
    if (!PSISection::parse() || table_id != 2 || section_number != 0 || last_section_number != 0 ||
        totalLength < 16)
        return false;
    PCR_PID = ((section[8] & 0x1F) << 8) | section[9];
    program_info_length = ((section[10] & 0x0F) << 8) | section[11];
    if (program_info_length > 1023 || totalLength < program_info_length + 16)
        return false;
    const unsigned crcAt = totalLength - 4;
    unsigned p = 12 + program_info_length;
    // The loop stops ahead of the CRC, so its bytes cannot be taken for a stream. Fewer than five
    // leftover bytes are ignored.
    while (p + 5 <= crcAt) {
        const uint8_t* e = section + p;
        const unsigned infoLength = ((e[3] & 0x0F) << 8) | e[4];
        if (infoLength > 1023 || p + 5 + infoLength > crcAt)
            return false;
        streams.push_back({e[0], ((unsigned(e[1]) & 0x1F) << 8) | e[2], infoLength, e + 5});
        p += 5 + infoLength;
    }
    return true;
}

// ---- descriptors ---------------------------------------------------------------------------------

bool parse_descriptor(const uint8_t*& cursor, int& remaining, int& tag, const uint8_t*& data, int& length)
{
    // False means either that the list has ended or that a descriptor claims more bytes than
    // remain, and the cursor then stays put. Example: 0A 04 with six bytes remaining yields tag
    // 10, length 4 and nothing remaining.
    if (!cursor || remaining <= 1 || 2 + cursor[1] > remaining)
        return false;
    tag = cursor[0];
    length = cursor[1];
    data = cursor + 2;
    cursor += 2 + length;
    remaining -= 2 + length;
    return true;
}

bool parse_iso_639_language(const uint8_t* data, int length, std::string& language, int& audioType)
{
    if (!data || length <= 3)
        return false;
    language.clear();
    for (int i = 0; i < 3; ++i) {
        const uint8_t c = data[i];
        if (c < 0x80) {
            language += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        } else {
            // A byte from 0x80 up is taken as a Latin-1 character and written as two bytes of
            // UTF-8: E9 becomes C3 A9.
            language += static_cast<char>(0xC0 | (c >> 6));
            language += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    audioType = data[3];
    return true;
}

bool parse_ac3_descriptor(const uint8_t* data, int length, int& componentType, int& bsid, int& mainid, int& asvc)
{
    if (!data || length < 1)
        return false;
    componentType = bsid = mainid = asvc = -1;
    const uint8_t flags = data[0];
    int p = 1;
    int* fields[4] = {&componentType, &bsid, &mainid, &asvc};
    // The top four flag bits announce the fields in this order, and absent ones take no byte.
    // Flags 0xC0 read data[1] and data[2] into the first two and leave the others at -1.
    for (int i = 0; i < 4; ++i) {
        if (!(flags & (0x80 >> i)))
            continue;
        if (p >= length)
            return false;
        *fields[i] = data[p++];
    }
    return true;
}

bool parse_data_stream_alignment(const uint8_t* data, int length, int& alignmentType)
{
    if (!data || length != 1)
        return false;
    alignmentType = data[0];
    return true;
}

const char* get_stream_type_string(int t)
{
    switch (t) {
    case 0x00: return "Reserved";
    case 0x01: return "Video MPEG1";
    case 0x02: return "Video MPEG2";
    case 0x03: return "Audio MPEG1 Layer 1/2/3";
    case 0x04: return "Audio MPEG2 Layer 1/2/3";
    case 0x05: return "Private sections";
    case 0x06: return "Private data in PES";
    case 0x07: return "MHEG";
    case 0x08: return "DSMCC";
    case 0x09: return "H222";
    case 0x0A: return "DSMCC_A";
    case 0x0B: return "DSMCC_B";
    case 0x0C: return "DSMCC_C";
    case 0x0D: return "DSMCC_D";
    case 0x0F: return "Audio MPEG2 AAC with ADTS";
    case 0x10: return "Video MPEG4";
    case 0x11: return "Audio MPEG4 AAC with LATM";
    case 0x1B: return "Video H264";
    case 0x81: return "Audio AC3";
    case 0x82: return "Audio DTS";
    case 0x83: return "Audio LPCM";
    case 0x84: return "Audio E-AC3";
    case 0x85: return "Audio DTS-HD";
    case 0xEA: return "Video VC1";
    // These two values lie above the 8-bit range of a stream_type byte, so they cannot collide
    // with one read from a PMT.
    case 1000: return "DVB Subtitles";
    case 1001: return "Teletext Subtitles";
    default: return "???";
    }
}
