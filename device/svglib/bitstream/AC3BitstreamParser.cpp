/*
 * Reads AC-3, E-AC-3 and DTS frame headers and derives sample rate, frame size, bit rate and
 * channel layout from them. DTS data comes in several byte orders and word packings, so it is
 * first rewritten into one 16-bit big-endian form that a single bit reader can follow. The AC-3
 * parser handles one header per ingest call, while the DTS parser walks through the data for cores
 * and extension substreams. getPictureInfo and getStreamInfo work from the header the last
 * successful parse stored, and durations use the same cumulative timing as AAC.
 */
#include "device/svglib/bitstream/AC3BitstreamParser.h"

#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cstring>

namespace svg {

namespace {

// Indexed by the three-bit acmod; the LFE bit 0x8 is added by the parser. Mode 0, two independent
// channels, is given the stereo mask.
constexpr uint64_t kAc3Masks[8] = {0x3, 0x4, 0x3, 0x7, 0x103, 0x107, 0x603, 0x607};
// Indexed by half of frmsizecod, whose lowest bit is used for rounding the frame size and not for
// the rate.
constexpr uint32_t kAc3BitRates[19] = {32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                       112000, 128000, 160000, 192000, 224000, 256000, 320000,
                                       384000, 448000, 512000, 576000, 640000};
constexpr uint32_t kDtsRates[16] = {0,     8000,   16000, 32000, 64000, 128000, 11025, 22050,
                                    44100, 88200, 176400, 12000, 24000, 48000, 96000, 192000};
constexpr int32_t kDtsBitRates[29] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                                      256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                                      960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                                      1536000, 1920000, 2048000, 3072000, 3840000};
// Indexed by amode. The field has six bits, so the parser checks the range and falls back to
// stereo for values from 16 up.
constexpr uint64_t kDtsMasks[16] = {0x4,   0x3,   0x3,   0x3,   0x3,   0x7,   0x103, 0x107,
                                    0x603, 0x607, 0x6C3, 0x137, 0x1F4, 0x6C7, 0x6F3, 0x7C7};

enum class Form { None, Big16, Little16, Big14, Little14 };

// The form of a DTS syncword among the given four (16-bit big-endian, little-endian, 14-bit
// big-endian, little-endian).
Form formOf(const uint8_t* d, const uint8_t (&syncs)[4][4])
{
    // In the same order as the rows of the sync tables; the position of the matching row picks the
    // form.
    static const Form kForms[4] = {Form::Big16, Form::Little16, Form::Big14, Form::Little14};
    for (unsigned i = 0; i < 4; ++i)
        if (std::memcmp(d, syncs[i], 4) == 0)
            return kForms[i];
    return Form::None;
}

// The first `out` bytes of the 16-bit big-endian form of `data`; false when the data is short.
bool normalise(const uint8_t* data, unsigned size, Form form, uint8_t* out, unsigned outSize)
{
    if (form == Form::Big16 || form == Form::Little16) {
        if (size < outSize)
            return false;
        // i ^ 1 swaps the bytes of each pair. With an odd output size the last byte comes from one
        // position further on: for 11 bytes, out[10] is data[11]. The size test above doesn't
        // cover that, so the DTS core parser asks for 12 bytes in this form.
        for (unsigned i = 0; i < outSize; ++i)
            out[i] = form == Form::Big16 ? data[i] : data[i ^ 1];
        return true;
    }
    // 14 payload bits in each 16-bit word.
    const unsigned words = (outSize * 8 + 13) / 14;
    if (size < words * 2)
        return false;
    uint64_t acc = 0;
    unsigned bits = 0, o = 0;
    for (unsigned w = 0; w < words && o < outSize; ++w) {
        const uint8_t hi = form == Form::Big14 ? data[2 * w] : data[2 * w + 1];
        const uint8_t lo = form == Form::Big14 ? data[2 * w + 1] : data[2 * w];
        // The top two bits of each word are padding and are masked off. At most seven bits are
        // left over from the previous word, so no more than 21 are pending and older ones may be
        // shifted out of the accumulator.
        acc = (acc << 14) | (((uint32_t(hi) << 8) | lo) & 0x3FFF);
        bits += 14;
        while (bits >= 8 && o < outSize) {
            // Takes the oldest eight pending bits. The words 0x1FFF and 0xE800 carry 0x1FFF and
            // 0x2800, which come out as 0x7F, 0xFE, 0x80: the start of the 16-bit core sync.
            out[o++] = static_cast<uint8_t>(acc >> (bits - 8));
            bits -= 8;
        }
    }
    return o == outSize;
}

// Four spellings of one syncword. The first row is also what normalised data is compared with.
constexpr uint8_t kCoreSyncs[4][4] = {{0x7F, 0xFE, 0x80, 0x01}, {0xFE, 0x7F, 0x01, 0x80},
                                      {0x1F, 0xFF, 0xE8, 0x00}, {0xFF, 0x1F, 0x00, 0xE8}};
constexpr uint8_t kExtensionSyncs[4][4] = {{0x64, 0x58, 0x20, 0x25}, {0x58, 0x64, 0x25, 0x20},
                                           {0x1A, 0x16, 0x02, 0x02}, {0x16, 0x1A, 0x02, 0x02}};

} // namespace

unsigned parse_ac3_frame_header(const uint8_t* data, unsigned size, ac3_frame_header& h)
{
    if (!data || size < 5 || data[0] != 0x0B || data[1] != 0x77)
        return 0;
    h.bsid = size > 5 ? data[5] >> 3 : 0;
    if (size < 6)
        return 0;
    MPEGBitBuffer r(data, size);
    uint64_t mask;
    // The top five bits of this byte are bsid, so above 71 means 9 or more. 0x40 is bsid 8, plain
    // AC-3; 0x80 is bsid 16, E-AC-3.
    if (data[5] > 71) { // E-AC-3
        if (h.bsid < 10 || h.bsid > 16)
            return 0;
        // The syncword, the stream type and the substream id.
        r.skipBits(16 + 2 + 3);
        const uint32_t frmsiz = r.readBits(11);
        const unsigned fscod = r.readBits(2), second = r.readBits(2);
        static const uint32_t kRates[3] = {48000, 44100, 32000}, kHalfRates[3] = {24000, 22050, 16000};
        static const uint32_t kBlocks[4] = {256, 512, 768, 1536};
        // Code 3 selects the half rates: the next two bits are then a second rate code, and the
        // frame has the full 1536 samples. Otherwise those bits give the number of blocks.
        if (fscod == 3) {
            if (second == 3)
                return 0;
            h.sampleRate = kHalfRates[second];
            h.samplesPerFrame = 1536;
        } else {
            h.sampleRate = kRates[fscod];
            h.samplesPerFrame = kBlocks[second];
        }
        h.frameSize = (frmsiz + 1) * 2;
        // frmsiz is the number of 16-bit words less one. 767 with 1536 samples at 48000 Hz gives
        // 768 * 48000 * 16 / 1536 = 384000 bit/s; the product is formed in 64 bits so that it
        // can't overflow.
        h.bitRate = static_cast<int32_t>(uint64_t(frmsiz + 1) * h.sampleRate * 16 / h.samplesPerFrame);
        const unsigned acmod = r.readBits(3);
        mask = kAc3Masks[acmod] | (r.readBit() ? 0x8 : 0);
        r.skipBits(5); // bsid
    } else {
        if (size < 7)
            return 0;
        // The syncword and the first CRC.
        r.skipBits(32);
        const unsigned fscod = r.readBits(2), frmsizecod = r.readBits(6);
        static const uint32_t kRates[3] = {48000, 44100, 32000};
        // Checked before the lookups, since both tables are shorter than the range of their
        // fields.
        if (fscod == 3 || frmsizecod / 2 >= 19)
            return 0;
        h.sampleRate = kRates[fscod];
        h.samplesPerFrame = 1536;
        h.bitRate = static_cast<int32_t>(kAc3BitRates[frmsizecod / 2]);
        const uint64_t product = uint64_t(h.bitRate / 16) * 1536;
        uint32_t words = static_cast<uint32_t>(product / h.sampleRate);
        // At 44100 Hz a frame isn't a whole number of words, and the odd code takes the extra one.
        // For 128000 bit/s the quotient is 278 with a remainder, so frames are 556 or 558 bytes.
        // At 48000 Hz both codes give 512.
        if ((frmsizecod & 1) && product % h.sampleRate != 0)
            ++words;
        h.frameSize = 2 * words;
        r.skipBits(5 + 3); // bsid, bsmod
        const unsigned acmod = r.readBits(3);
        // These mix fields exist in some modes only, and the LFE bit sits right after them. Mode 7
        // has the first two, mode 2 just the last, mode 1 none; a wrong skip would read the LFE
        // flag from another field.
        if ((acmod & 1) && acmod != 1)
            r.skipBits(2); // cmixlev
        if (acmod & 4)
            r.skipBits(2); // surmixlev
        if (acmod == 2)
            r.skipBits(2); // dsurmod
        mask = kAc3Masks[acmod] | (r.readBit() ? 0x8 : 0);
    }
    if (r.overrun())
        return 0;
    h.timeBaseRate = h.sampleRate;
    h.channelMask = mask;
    h.channels = AudioFormat::getNumChannels(mask);
    // The header bytes read, not the length of the frame; that is in frameSize.
    return static_cast<unsigned>((r.pos + 7) >> 3);
}

unsigned parse_dts_frame_header(const uint8_t* data, unsigned size, dts_frame_header& h)
{
    if (!data || size <= 3)
        return 0;
    const Form form = formOf(data, kCoreSyncs);
    if (form == Form::None || (form == Form::Little16 && size <= 11) ||
        ((form == Form::Big14 || form == Form::Little14) && size <= 13))
        return 0;
    // The fields up to LFF take 11 bytes of the 16-bit big-endian form.
    const bool sixteen = form == Form::Big16 || form == Form::Little16;
    uint8_t b[12];
    // The 14-bit rows match only 28 bits of the syncword. Comparing again after normalising checks
    // all 32.
    if (!normalise(data, size, form, b, sixteen ? 11 : 12) || std::memcmp(b, kCoreSyncs[0], 4) != 0)
        return 0;
    MPEGBitBuffer r(b, 11);
    r.skipBits(32);
    // A normal frame must have a short count of 31. A termination frame may have another and is
    // let through, but gets no time base below.
    const bool normal = r.readBit();
    const unsigned shortCount = r.readBits(5);
    if (normal && shortCount != 31)
        return 0;
    r.skipBits(1); // CPF
    // The field is the block count less one, each block having 32 samples: 15 gives 512 samples.
    const unsigned nblks = r.readBits(7);
    if (nblks < 5)
        return 0;
    const unsigned fsize = r.readBits(14);
    if (fsize < 95)
        return 0;
    const unsigned amode = r.readBits(6), sfreq = r.readBits(4), rate = r.readBits(5);
    if (r.readBit()) // FixedBit
        return 0;
    r.skipBits(1 + 1 + 1 + 1 + 3 + 1 + 1); // DYNF, TIMEF, AUXF, HDCD, EXT_AUDIO_ID, EXT_AUDIO, ASPF
    const unsigned lff = r.readBits(2);
    if (lff == 3 || kDtsRates[sfreq] == 0)
        return 0;
    const bool fourteen = form == Form::Big14 || form == Form::Little14;
    h.samplesPerFrame = (nblks + 1) * 32;
    // The field counts bytes of the 16-bit form. Packed as 14 bits per word, n bytes need 4n / 7
    // words, rounded up: 1006 bytes become 575 words, or 1150 bytes.
    h.frameSize = fourteen ? 2 * ((4 * (fsize + 1) + 6) / 7) : fsize + 1;
    h.sampleRate = kDtsRates[sfreq];
    // A zero time base marks a termination frame for the code that follows: ingest doesn't count
    // it and getPictureInfo times it by its own samples.
    h.timeBaseRate = normal ? h.sampleRate : 0;
    h.timeBaseSamples = normal ? h.samplesPerFrame : 0;
    // Codes past the table have no fixed rate and become -1, which getStreamInfo reports as 0.
    h.bitRate = rate < 29 ? kDtsBitRates[rate] : -1;
    h.channelMask = (amode < 16 ? kDtsMasks[amode] : 0x3) | (lff == 1 || lff == 2 ? 0x8 : 0);
    h.channels = AudioFormat::getNumChannels(h.channelMask);
    return fourteen ? 14 : 11;
}

unsigned parse_dts_extension_substream_header(const uint8_t* data, unsigned size, dts_extension_substream_header& h)
{
    if (!data || size <= 3)
        return 0;
    const Form form = formOf(data, kExtensionSyncs);
    if (form == Form::None || (form == Form::Little16 && size <= 9) ||
        ((form == Form::Big14 || form == Form::Little14) && size <= 11))
        return 0;
    const bool sixteen = form == Form::Big16 || form == Form::Little16;
    uint8_t b[10] = {};
    // The narrow header needs 67 bits, nine bytes, and the wide one 75 bits, ten. Nine bytes are
    // therefore enough to begin with, and the overrun test refuses a wide header cut short.
    const unsigned available = sixteen ? std::min(size, 10u) : 10;
    if (!normalise(data, size, form, b, available) || std::memcmp(b, kExtensionSyncs[0], 4) != 0)
        return 0;
    MPEGBitBuffer r(b, available);
    r.skipBits(32 + 8);
    const int32_t index = static_cast<int32_t>(r.readBits(2));
    const bool wide = r.readBit();
    const uint32_t headerSize = r.readBits(wide ? 12 : 8) + 1;
    const uint32_t frameSize = r.readBits(wide ? 20 : 16) + 1;
    if (r.overrun())
        return 0;
    // Stored after the overrun test, so a refused header leaves the caller's structure untouched.
    h.nExtSSIndex = index;
    h.headerSize = headerSize;
    h.frameSize = frameSize;
    if (form == Form::Big14 || form == Form::Little14)
        return 12;
    return wide ? 10 : 9;
}

unsigned AC3BitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                    bool& pictureFound)
{
    // Parsed into a local because the parser may fill in fields before it refuses a header; the
    // stored one changes only on success.
    ac3_frame_header h;
    const unsigned used = parse_ac3_frame_header(data, size, h);
    if (used == 0)
        return 0;
    header = h;
    // A cut frame is logged and still accepted, since its header was complete.
    if (h.frameSize > size)
        QOVLOG_DEBUG(mediaLogger(), "AC3 Audio packet inspected size is larger than actual size: %u vs %u",
                     h.frameSize, size);
    streamInfoChanged = true;
    m_bHasStreamInfo = true;
    pictureFound = true;
    ++frameCount;
    return used;
}

void AC3BitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    packet.duration = audio_frame_duration(frameCount, header.samplesPerFrame, header.timeBaseRate);
}

std::shared_ptr<StreamInfo> AC3BitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    // Uses the same split as the header parser, where the E-AC-3 branch accepts bsid 10 to 16.
    auto info = std::make_shared<AudioStreamInfo>(header.bsid < 10 ? QOV_CODEC_AC3 : QOV_CODEC_EAC3);
    info->rateNum = header.timeBaseRate;
    info->rateDen = header.samplesPerFrame;
    if (header.timeBaseRate != 0)
        info->frameDuration =
            ticks(static_cast<int64_t>(uint64_t(header.samplesPerFrame) * 1000000000ULL / header.timeBaseRate));
    info->sampleRate = header.sampleRate;
    info->channels = header.channels;
    info->channelMask = header.channelMask;
    info->bitRate = header.bitRate > 0 ? static_cast<uint32_t>(header.bitRate) : 0;
    return info;
}

unsigned DTSBitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                    bool& pictureFound)
{
    if (!data || size <= 4)
        return 0;
    unsigned p = 0;
    // p never passes size because each step is limited to what is left, so the subtraction can't
    // wrap. The last four bytes or fewer may stay unread, and the return value then tells the
    // caller where the walk stopped.
    while (size - p > 4) {
        const uint8_t* at = data + p;
        dts_frame_header h;
        dts_extension_substream_header e;
        if (formOf(at, kCoreSyncs) != Form::None && parse_dts_frame_header(at, size - p, h)) {
            core = h;
            // Extension substreams belong to the core before them, so a new core clears the sizes
            // left from the previous one.
            for (auto& slot : extension)
                slot.frameSize = 0;
            // Termination frames still report a picture, but counting them would shift the
            // cumulative times of the normal frames.
            if (h.timeBaseRate != 0) {
                streamInfoChanged = true;
                ++frameCount; // timed like the AC-3 frames: durations add up to the stream time
            }
            pictureFound = true;
            p += std::min<unsigned>(h.frameSize, size - p);
        } else if (formOf(at, kExtensionSyncs) != Form::None && parse_dts_extension_substream_header(at, size - p, e)) {
            extension[e.nExtSSIndex & 3] = e;
            p += std::min<unsigned>(e.frameSize, size - p);
        } else {
            // No header here: move on one byte and look for a syncword again.
            ++p;
        }
    }
    return p;
}

void DTSBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    // Normal frames use the cumulative timing. A termination frame gets its own length, rounded
    // down: 256 samples at 48000 Hz are 5,333,333 ns. With neither rate known, before any core was
    // parsed, the packet's duration is left alone.
    if (core.timeBaseRate != 0)
        packet.duration = audio_frame_duration(frameCount, core.timeBaseSamples, core.timeBaseRate);
    else if (core.sampleRate != 0)
        packet.duration = ticks(static_cast<int64_t>(uint64_t(core.samplesPerFrame) * 1000000000ULL / core.sampleRate));
}

std::shared_ptr<StreamInfo> DTSBitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    auto info = std::make_shared<AudioStreamInfo>(QOV_CODEC_DTS);
    // After a termination frame both values are 0 and frameDuration is not set, while the sample
    // rate and channels below are still reported.
    info->rateNum = core.timeBaseRate;
    info->rateDen = core.timeBaseSamples;
    if (core.timeBaseRate != 0)
        info->frameDuration =
            ticks(static_cast<int64_t>(uint64_t(core.timeBaseSamples) * 1000000000ULL / core.timeBaseRate));
    info->sampleRate = core.sampleRate;
    info->channels = core.channels;
    info->channelMask = core.channelMask;
    info->bitRate = core.bitRate > 0 ? static_cast<uint32_t>(core.bitRate) : 0;
    info->profile = 0;
    return info;
}

} // namespace svg
