/*
 * Turns an MPEG-1 or MPEG-2 video elementary stream into per-picture facts: timing, field
 * structure, captions, slice positions, and whether a picture must be skipped after a cut. ingest
 * walks the start codes and hands each sequence, group or picture header to a free parse function,
 * which returns the bytes it used or 0 on failure. The results are kept in the parser's members,
 * which the getters read, so ingest has to find a picture before getPictureInfo means anything.
 * The latest sequence header steers picture parsing, because its version selects the syntax, and a
 * picture may in turn replace the quantiser matrices held there.
 */
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/ProfileNames.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <cstring>

namespace svg {

namespace L = bitstream_limits;

namespace {

// In zig-zag scan order, as a loaded matrix comes in the stream.
constexpr uint8_t kDefaultIntra[64] = {
    8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

bool startsWith(const uint8_t* data, unsigned size, uint8_t code)
{
    return data && size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

// Does not test for running out of data itself; callers check overrun() before they use the
// matrix.
void readMatrix(MPEGBitBuffer& bb, uint8_t* m)
{
    for (unsigned i = 0; i < 64; ++i)
        m[i] = static_cast<uint8_t>(bb.readBits(8));
}

// The start-code value at the buffer's position (which is on a prefix).
unsigned codeAt(const MPEGBitBuffer& bb)
{
    const int64_t b = bb.pos >> 3;
    // 0x100 is a value no byte can hold, so a code lying past the end fails every comparison the
    // callers make.
    return b + 3 < bb.size ? bb.data[b + 3] : 0x100;
}

// The extension identifier after a B5 start code.
unsigned extensionId(const MPEGBitBuffer& bb)
{
    const int64_t b = bb.pos >> 3;
    return b + 4 < bb.size ? bb.data[b + 4] >> 4 : 0x100;
}

unsigned bytesUsed(const MPEGBitBuffer& bb)
{
    // Rounds a partly read byte up: bit position 59 gives (59 + 7) >> 3 = 8 bytes.
    return static_cast<unsigned>((bb.pos + 7) >> 3);
}

} // namespace

// Builds the record in a local and copies it to `h` only on success, so a return of 0 leaves the
// caller's header as it was.
unsigned parse_mpeg2_sequence_header(const uint8_t* data, unsigned size, mpeg2_sequence_header& h)
{
    if (!startsWith(data, size, 0xB3) || size < 8)
        return 0;
    MPEGBitBuffer bb(data, size);
    bb.pos = 32;
    mpeg2_sequence_header s;
    s.version = 1;
    s.horizontal_size = bb.readBits(12);
    s.vertical_size = bb.readBits(12);
    s.aspect_ratio_information = bb.readBits(4);
    const unsigned rateCode = bb.readBits(4);
    s.bit_rate_value = bb.readBits(18);
    // A marker bit that must be 1; a 0 means this is not a well-formed header.
    if (!bb.readBit())
        return 0;
    s.vbv_buffer_size = bb.readBits(10);
    s.constrained_parameters_flag = bb.readBits(1);
    // Both matrices are set on every sequence header, loaded or default, so one changed by an
    // earlier picture's extension does not carry over.
    if (bb.readBit())
        readMatrix(bb, s.intra_quantiser_matrix);
    else
        std::memcpy(s.intra_quantiser_matrix, kDefaultIntra, 64);
    if (bb.readBit())
        readMatrix(bb, s.non_intra_quantiser_matrix);
    else
        std::memset(s.non_intra_quantiser_matrix, 16, 64);
    if (bb.overrun())
        return 0;
    static constexpr unsigned kRates[9][2] = {{0, 0},       {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                              {30, 1},      {50, 1},       {60000, 1001}, {60, 1}};
    // Any other rate code keeps the record's initial frame rate.
    if (rateCode >= 1 && rateCode <= 8) {
        s.frameRateNum = kRates[rateCode][0];
        s.frameRateDen = kRates[rateCode][1];
    }
    // MPEG-1 has no fields for these, so progressive 4:2:0 is assumed until a sequence extension
    // overwrites it.
    s.progressive_sequence = 1;
    s.chroma_format = 1;
    // Data that stops right after the header is accepted as MPEG-1. Without loaded matrices that
    // is 96 bits, or 12 bytes; each loaded matrix adds 64.
    if (bb.pos == bb.bitsTotal()) {
        h = s;
        return bytesUsed(bb);
    }
    if (!bb.nextStartCode())
        return 0;
    // Identifier 1 is the sequence extension, and its presence is what makes the stream version 2.
    // Any other start code is left unread at the buffer's position.
    if (codeAt(bb) == 0xB5 && extensionId(bb) == 1) {
        bb.pos += 36; // start code and identifier
        s.version = 2;
        const unsigned pl = bb.readBits(8);
        // The top bit of the byte is dropped. For example 0x48 gives profile 4 and level 8, Main
        // at Main.
        s.profile = (pl >> 4) & 7;
        s.level = pl & 0xF;
        s.progressive_sequence = bb.readBits(1);
        s.chroma_format = bb.readBits(2);
        // Only 4:2:0 is accepted, which getStreamInfo relies on when it reports the chroma format.
        if (s.chroma_format != 1)
            return 0;
        // The extension carries the high bits of values begun in the header: a width of 4096
        // arrives as 0 in the 12 low bits and 1 here, and 1 << 12 restores it.
        s.horizontal_size |= bb.readBits(2) << 12;
        s.vertical_size |= bb.readBits(2) << 12;
        s.bit_rate_value |= bb.readBits(12) << 18;
        if (!bb.readBit())
            return 0;
        s.vbv_buffer_size |= bb.readBits(8) << 10;
        s.low_delay = bb.readBits(1);
        const unsigned n = bb.readBits(2);
        const unsigned d = bb.readBits(5);
        if (bb.overrun())
            return 0;
        // The extension scales the base rate: 30000/1001 with n = 1 and d = 0 becomes 60000/1001.
        // The fraction is not reduced here.
        s.frameRateNum *= n + 1;
        s.frameRateDen *= d + 1;
    }
    h = s;
    return bytesUsed(bb);
}

unsigned parse_mpeg2_gop_header(const uint8_t* data, unsigned size, mpeg2_gop_header& h)
{
    // The fields end at bit 32 + 27 = 59, inside the eighth byte, so this size check takes the
    // place of an overrun test.
    if (!startsWith(data, size, 0xB8) || size < 8)
        return 0;
    MPEGBitBuffer bb(data, size);
    bb.pos = 32;
    h.time_code = bb.readBits(25);
    h.closed_gop = bb.readBits(1);
    h.broken_link = bb.readBits(1);
    return 8;
}

namespace {

// A53 captions in user data from `bb`'s position (after the B2 start code) up to `end` bytes.
void userData(MPEGBitBuffer& bb, int64_t end, mpeg2_picture_header& p)
{
    const int64_t b = bb.pos >> 3;
    // Seven bytes come before the first triplet: the four identifier letters, the type, the flags
    // with the count, and em_data.
    if (end - b < 7)
        return;
    const uint8_t* d = bb.data + b;
    if (d[0] != 'G' || d[1] != 'A' || d[2] != '9' || d[3] != '4' || d[4] != 3 || !(d[5] & 0x40))
        return;
    const unsigned count = d[5] & 0x1F;
    const uint8_t* t = d + 7; // after em_data
    for (unsigned i = 0; i < count; ++i, t += 3) {
        // The count comes from the stream, so each triplet is checked against the end of the unit;
        // those already copied are kept.
        if (t + 3 > bb.data + end)
            return;
        // Bit 0x04 marks a triplet as valid. Skipped ones still advance `t`, since the loop header
        // moves it.
        if (!(t[0] & 0x04))
            continue;
        if (p.cc_count >= L::kMaxMpeg2CaptionTriplets)
            return;
        std::memcpy(p.cc_data[p.cc_count++], t, 3);
    }
}

} // namespace

// `sequence` is not const because a quantiser matrix extension after the picture header writes
// into it. No failure return follows that write, so a return of 0 leaves both `sequence` and `h`
// unchanged.
unsigned parse_mpeg2_picture_header(mpeg2_sequence_header& sequence, const uint8_t* data, unsigned size,
                                    mpeg2_picture_header& h)
{
    if (!startsWith(data, size, 0x00))
        return 0;
    MPEGBitBuffer bb(data, size);
    bb.pos = 32;
    mpeg2_picture_header p;
    p.temporal_reference = bb.readBits(10);
    p.picture_coding_type = bb.readBits(3);
    p.vbv_delay = bb.readBits(16);
    const bool mpeg2 = sequence.version == 2;
    if (p.picture_coding_type == 2 || p.picture_coding_type == 3) {
        p.full_pel_forward_vector = bb.readBits(1);
        p.forward_f_code = bb.readBits(3);
        // MPEG-2 keeps these MPEG-1 fields but fixes them at 0 and 7; the real motion ranges come
        // in the coding extension.
        if (mpeg2 && (p.full_pel_forward_vector != 0 || p.forward_f_code != 7))
            return 0;
    }
    if (p.picture_coding_type == 3) {
        p.full_pel_backward_vector = bb.readBits(1);
        p.backward_f_code = bb.readBits(3);
        if (mpeg2 && (p.full_pel_backward_vector != 0 || p.backward_f_code != 7))
            return 0;
    }
    // Each 1 bit announces one extra byte and a 0 ends the list. The overrun test ends the loop on
    // truncated data.
    while (bb.readBit() && !bb.overrun())
        bb.skipBits(8);
    if (bb.overrun())
        return 0;
    if (!mpeg2) {
        // MPEG-1: frame pictures, progressive (the record's defaults).
        h = p;
        return bytesUsed(bb);
    }
    // An MPEG-2 picture must be followed directly by its coding extension, identifier 8; without
    // it the field structure is unknown and the picture is refused.
    if (!bb.nextStartCode() || codeAt(bb) != 0xB5 || extensionId(bb) != 8)
        return 0;
    bb.pos += 36;
    p.f_code[0][0] = bb.readBits(4);
    p.f_code[0][1] = bb.readBits(4);
    p.f_code[1][0] = bb.readBits(4);
    p.f_code[1][1] = bb.readBits(4);
    p.intra_dc_precision = bb.readBits(2);
    p.picture_structure = bb.readBits(2);
    p.top_field_first = bb.readBits(1);
    p.frame_pred_frame_dct = bb.readBits(1);
    p.concealment_motion_vectors = bb.readBits(1);
    p.q_scale_type = bb.readBits(1);
    p.intra_vlc_format = bb.readBits(1);
    p.alternate_scan = bb.readBits(1);
    p.repeat_first_field = bb.readBits(1);
    p.chroma_420_type = bb.readBits(1);
    p.progressive_frame = bb.readBits(1);
    if (bb.readBit()) // composite_display_flag
        bb.skipBits(20);
    if (bb.overrun())
        return 0;
    // Walks the extensions and user data ahead of the slices. Another start code ends the loop
    // with the position still on its prefix, so the returned size leads straight to the first
    // slice.
    while (bb.nextStartCode()) {
        const unsigned code = codeAt(bb);
        if (code != 0xB5 && code != 0xB2)
            break;
        const int64_t start = bb.pos;
        bb.pos += 32;
        // Where this unit ends: the next prefix, or the end of the data.
        MPEGBitBuffer probe = bb;
        // The search runs on a copy, so `bb` stays at the start of the unit's payload.
        const bool more = probe.skipToStartCode();
        const int64_t end = more ? probe.pos >> 3 : bb.size;
        const bool quantMatrix = code == 0xB5 && (start >> 3) + 4 < bb.size && (bb.data[(start >> 3) + 4] >> 4) == 3;
        if (quantMatrix) {
            bb.pos += 4;
            // Matrices are read into locals first, so a truncated extension cannot leave half a
            // matrix in the sequence.
            uint8_t intra[64], nonIntra[64];
            const bool loadIntra = bb.readBit();
            if (loadIntra)
                readMatrix(bb, intra);
            const bool loadNonIntra = bb.readBit();
            if (loadNonIntra)
                readMatrix(bb, nonIntra);
            if (!bb.overrun()) {
                if (loadIntra)
                    std::memcpy(sequence.intra_quantiser_matrix, intra, 64);
                if (loadNonIntra)
                    std::memcpy(sequence.non_intra_quantiser_matrix, nonIntra, 64);
            }
        } else if (code == 0xB2) {
            userData(bb, end, p);
        }
        // Continues at the unit's end however much of it was read, which also passes over
        // extensions that are not interpreted.
        bb.pos = end * 8;
        if (!more)
            break;
    }
    h = p;
    return bytesUsed(bb);
}

// Lists the slices from `data` on and returns the bytes walked, or 0 when a slice header runs past
// the data. `offset` is where `data` lies in the caller's buffer; it is added to the slice offsets
// but not to the return value.
unsigned parse_mpeg2_picture_data(const mpeg2_sequence_header& sequence, const mpeg2_picture_header&,
                                  const uint8_t* data, unsigned size, unsigned offset, unsigned& count,
                                  mpeg2_slice_header* slices, unsigned capacity)
{
    count = 0;
    if (!data)
        return 0;
    MPEGBitBuffer bb(data, size);
    while (bb.skipToStartCode()) {
        const int64_t at = bb.pos >> 3;
        const unsigned code = data[at + 3];
        // Slices past the table are left out; the last one listed still ends at the next start
        // code (stopping at the count would cut it after its header).
        if (code < 0x01 || code > 0xAF || count == capacity)
            break;
        mpeg2_slice_header& s = slices[count];
        s = mpeg2_slice_header();
        s.offset = offset + static_cast<unsigned>(at);
        // A slice's size is known only when the next one starts: offsets 100 and 340 make the
        // first 240 bytes long. The last slice is closed after the loop.
        if (count > 0)
            slices[count - 1].size = s.offset - slices[count - 1].offset;
        bb.pos += 32;
        unsigned row = code - 1;
        // Codes 1 to 0xAF cover 175 rows of 16 lines, which is 2800 lines. Taller pictures add
        // three high bits: code 5 with extension 1 gives row 4 + 128 = 132.
        if (sequence.vertical_size > 2800)
            row += bb.readBits(3) << 7;
        s.mb_row = row;
        s.quantiser_scale_code = bb.readBits(5);
        // If this bit is 0 it is already the end of the slice header, so nothing more is read.
        if (bb.readBit()) {
            s.intra_slice_flag = 1;
            bb.skipBits(8); // intra_slice and the reserved bits
            while (bb.readBit() && !bb.overrun())
                bb.skipBits(8);
        }
        if (bb.overrun())
            return 0;
        // Counted from the slice's own start code: 32 + 5 + 1 = 38 bits for a header without the
        // optional part.
        s.mb_bit_offset = static_cast<unsigned>(bb.pos - at * 8);
        ++count;
    }
    // Either the data ran out, or the position rests on the start code that stopped the walk,
    // which is then left unconsumed.
    const int64_t end = bb.pos >= bb.bitsTotal() ? bb.size : bb.pos >> 3;
    if (count > 0)
        slices[count - 1].size = offset + static_cast<unsigned>(end) - slices[count - 1].offset;
    return static_cast<unsigned>(end);
}

// ---- parser --------------------------------------------------------------------------------------

MPEG2BitstreamParser::MPEG2BitstreamParser(bool parseSlices) : m_bParseSlices(parseSlices) {}

// Handles at most one picture per call and returns how far it got. When a header cannot be parsed,
// the result is the offset of its start code. Without a picture, it is the end of the last header
// parsed.
unsigned MPEG2BitstreamParser::ingest(const uint8_t* data, unsigned size, bool discontinuity,
                                      bool& streamInfoChanged, bool& pictureFound)
{
    // A group header from before the cut must not decide how the first picture after it is
    // treated.
    if (discontinuity)
        m_bGopSeen = false;
    if (!data)
        return 0;
    unsigned p = 0;
    unsigned parsedEnd = 0;
    // The subtraction is unsigned, so `p` must never pass `size`.
    while (size - p >= 4) {
        const int64_t i = find_start_code(data + p, size - p);
        if (i < 0)
            break;
        const unsigned at = p + static_cast<unsigned>(i);
        const unsigned code = data[at + 3];
        if (code == 0xB3) {
            mpeg2_sequence_header s;
            const unsigned used = parse_mpeg2_sequence_header(data + at, size - at, s);
            if (used == 0)
                return at;
            m_sequence = s;
            // Set for every sequence header, even one that repeats the same values, as nothing is
            // compared.
            streamInfoChanged = true;
            m_bHasStreamInfo = true;
            m_bGopSeen = false;
            if (m_bParseSlices) {
                // One entry per macroblock row, rounded up: 1080 lines give 1095 / 16 = 68. This
                // length is also the capacity passed to the slice walk.
                const unsigned rows = (s.vertical_size + 15) / 16;
                if (m_slices.size() != rows) {
                    // The old picture's slice count must not outlive its array.
                    m_slices.assign(rows, mpeg2_slice_header());
                    m_sliceCount = 0;
                }
            }
            p = parsedEnd = at + used;
        } else if (code == 0xB8) {
            mpeg2_gop_header g;
            const unsigned used = parse_mpeg2_gop_header(data + at, size - at, g);
            if (used == 0)
                return at;
            m_gop = g;
            m_bGopSeen = true;
            p = parsedEnd = at + used;
        } else if (code == 0x00) {
            mpeg2_picture_header pic;
            const unsigned used = parse_mpeg2_picture_header(m_sequence, data + at, size - at, pic);
            if (used == 0)
                return at;
            m_picture = pic;
            pictureFound = true;
            // Must follow the assignment of m_picture, whose coding type it reads.
            clean_open_gop(discontinuity);
            unsigned end = at + used;
            m_sliceCount = 0;
            if (m_bParseSlices && !m_slices.empty()) {
                unsigned count = 0;
                const unsigned walked = parse_mpeg2_picture_data(m_sequence, m_picture, data + end, size - end, end,
                                                                 count, m_slices.data(),
                                                                 static_cast<unsigned>(m_slices.size()));
                m_sliceCount = count;
                // With no slice listed, a walk of 0 still counts the picture header as consumed.
                if (walked == 0 && count > 0)
                    return at;
                end += walked;
            }
            return end;
        } else {
            // Other units move `p` but not `parsedEnd`. With slice parsing off, this is also how
            // the previous picture's slices are passed over.
            p = at + 4;
        }
    }
    return parsedEnd;
}

// Decides whether the current picture can be shown, marking it with kPocSkip if not. After a cut,
// the coded order I B B P B B keeps the I, skips the first two Bs, whose earlier reference is
// gone, and keeps everything from the P on.
void MPEG2BitstreamParser::clean_open_gop(bool discontinuity)
{
    if (discontinuity) {
        m_bWaitForI = true;
        m_bDropB = true;
    }
    if (m_bGopSeen) {
        // Pictures of a closed group refer to nothing before it, so even a cut just before it
        // costs no picture.
        if (m_gop.closed_gop) {
            m_bWaitForI = false;
            m_bDropB = false;
        } else if (m_gop.broken_link) {
            m_bWaitForI = true;
            m_bDropB = true;
        }
        // Used up here, so the group header affects only the first picture after it.
        m_bGopSeen = false;
    }
    // Pictures that are kept get 0, so this value is a skip mark and not a display order.
    m_poc = 0;
    switch (m_picture.picture_coding_type) {
    case 1:
        if (!m_bWaitForI)
            m_bDropB = false;
        m_bWaitForI = false;
        break;
    case 2:
        if (m_bWaitForI)
            m_poc = kPocSkip;
        else
            m_bDropB = false;
        break;
    default:
        if (m_bDropB)
            m_poc = kPocSkip;
        break;
    }
}

void MPEG2BitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    const mpeg2_picture_header& p = m_picture;
    const unsigned t = p.picture_coding_type;
    packet.frameType = t >= 1 && t <= 3 ? static_cast<int32_t>(t) : FRAME_TYPE_UNKNOWN;
    packet.key = t == 1;
    if (m_sequence.version != 2) {
        packet.picStruct = PIC_STRUCT_FRAME;
    } else if (m_sequence.progressive_sequence) {
        // In a progressive sequence the repeat flag repeats whole frames: shown twice, or three
        // times when top_field_first is also set.
        packet.picStruct = p.repeat_first_field ? (p.top_field_first ? PIC_STRUCT_FRAME_TRIPLING : PIC_STRUCT_FRAME_DOUBLING)
                                                : PIC_STRUCT_FRAME;
    } else {
        packet.secondField = false;
        if (p.picture_structure == 1) {
            packet.picStruct = PIC_STRUCT_TOP_FIELD;
            packet.secondField = p.top_field_first == 0;
        } else if (p.picture_structure == 2) {
            packet.picStruct = PIC_STRUCT_BOTTOM_FIELD;
            packet.secondField = p.top_field_first == 1;
        } else if (p.repeat_first_field) {
            // A repeated first field makes the frame last three fields, as in 3:2 pulldown.
            packet.picStruct = p.top_field_first ? PIC_STRUCT_TOP_BOTTOM_TOP : PIC_STRUCT_BOTTOM_TOP_BOTTOM;
        } else {
            packet.picStruct = p.progressive_frame ? PIC_STRUCT_FRAME
                                                   : (p.top_field_first ? PIC_STRUCT_TOP_BOTTOM : PIC_STRUCT_BOTTOM_TOP);
        }
    }
    packet.poc = m_poc;
    if (p.cc_count > 0) {
        auto cc = std::make_shared<DTVCC>();
        cc->streamIndex = -1;
        // Flattens the triplets, three bytes each, so two of them become 6 bytes.
        cc->data.assign(&p.cc_data[0][0], &p.cc_data[0][0] + 3 * p.cc_count);
        packet.captions = std::move(cc);
    }
}

bool MPEG2BitstreamParser::isRandomAccessPoint() const
{
    return m_picture.picture_coding_type == 1;
}

std::string MPEG2BitstreamParser::profile() const
{
    if (m_sequence.version != 2)
        return m_sequence.version == 1 ? "MPEG1" : "";
    switch (m_sequence.profile) {
    case 1: return "High";
    case 2: return "Spatially Scalable";
    case 3: return "SNR Scalable";
    case 4: return "Main";
    case 5: return "Simple";
    default: return std::string();
    }
}

std::string MPEG2BitstreamParser::level() const
{
    switch (m_sequence.level) {
    case 4: return "High";
    case 6: return "High 1440";
    case 8: return "Main";
    case 10: return "Low";
    default: return std::string();
    }
}

std::shared_ptr<StreamInfo> MPEG2BitstreamParser::getStreamInfo(const std::string&, Container* container,
                                                                bool quiet) const
{
    auto info = std::make_shared<VideoStreamInfo>(QOV_CODEC_MPEG2);
    const mpeg2_sequence_header& s = m_sequence;
    info->rateNum = s.frameRateNum;
    info->rateDen = s.frameRateDen;
    info->frameDuration = frame_duration(s.frameRateNum, s.frameRateDen);
    info->width = s.horizontal_size;
    info->height = s.vertical_size;
    // Coded size is whole 16-pixel macroblocks: 1080 lines become 1088, while 1920 stays as it is.
    info->codedWidth = (s.horizontal_size + 15) & ~15u;
    info->codedHeight = (s.vertical_size + 15) & ~15u;
    const unsigned w = s.horizontal_size, h = s.vertical_size;
    // No colour description is read from the stream, so the colour codes are chosen by size:
    // 720x480 and 352x288 take the standard-definition set, 1920x1080 and 640x360 the other.
    if (w >= 1280)
        info->setColorSpace(VCE_420, 8, 1, 1, 1, false);
    else if (h == 480 || h == 576 || (h <= 288 && w <= 512))
        info->setColorSpace(VCE_420, 8, 6, 6, 5, false);
    else
        info->setColorSpace(VCE_420, 8, 1, 1, 1, false);
    // interlacingPossibleRate reads the record as filled so far, so the rate and size must be set
    // before this call.
    const bool r = !s.progressive_sequence && interlacingPossibleRate(*info);
    info->interlaced = r;
    info->fieldRate = r;
    // With low_delay set there are no B pictures, so nothing is reordered and one reference is
    // enough; otherwise the values are 1 and 2.
    info->reorderDepth = static_cast<int8_t>(1 - static_cast<int>(s.low_delay));
    info->refFrames = static_cast<int8_t>(2 - static_cast<int>(s.low_delay));
    int32_t num = 1, den = 1;
    if (w != 0 && h != 0) {
        // Codes 2 to 4 give the display shape, converted here to a pixel shape. For 720x480 at
        // 4:3, 480 * 4 = 1920 over 720 * 3 = 2160 reduces by 240 to 8:9. Other codes keep square
        // pixels.
        switch (s.aspect_ratio_information) {
        case 2: num = static_cast<int32_t>(h * 4); den = static_cast<int32_t>(w * 3); break;
        case 3: num = static_cast<int32_t>(h * 16); den = static_cast<int32_t>(w * 9); break;
        case 4: num = static_cast<int32_t>(h * 221); den = static_cast<int32_t>(w * 100); break;
        default: break;
        }
        if (int g = gcd<int>(num, den); g > 1) {
            num /= g;
            den /= g;
        }
    }
    info->sarNum = num;
    info->sarDen = den;
    // Profiles other than Main and Simple raise an alert unless `quiet` is set, but the
    // description is still returned.
    if (s.version == 2 && s.profile != 4 && s.profile != 5 && !quiet)
        mediaAlert(container, "MPEG video file has unsupported profile " +
                                  getMPEG2ProfileLevelName(static_cast<int>(s.profile), static_cast<int>(s.level)) + ".");
    return info;
}

} // namespace svg
