/*
 * Reads WMA and WMA Pro configuration bytes into records, then counts the frames each packet
 * completes so that the packet can be given a duration. A constructor decodes the configuration
 * once and sets the flag that every ingest checks first. Each ingest leaves its packet's frame
 * count in lastFrames and adds it to the running totalFrames, and getPictureInfo turns the two
 * into ticks, so it has to follow the ingest of the same packet. No audio is decoded; only headers
 * and frame lengths are read.
 */
#include "device/svglib/bitstream/WMABitstreamParser.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/smil/Ticks.h"

#include <algorithm>

namespace svg {

namespace {

// Assembled byte by byte, so neither the alignment of the pointer nor the host's byte order
// matters.
uint32_t le16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

uint32_t le32(const uint8_t* p)
{
    return le16(p) | (le16(p + 2) << 16);
}

// The time of the frames up to the last packet's end minus that of the frames before it.
ticks framesDuration(uint64_t total, uint32_t last, uint32_t samples, uint32_t rate)
{
    // A configuration without a sample rate times nothing.
    if (rate == 0 || last > total)
        return ticks(0);
    // Subtracting two absolute times, rather than converting the packet's own samples, makes
    // successive durations add up to the time of the total, so rounding never accumulates.
    return num_ticks(static_cast<int64_t>(total * samples), rate) -
           num_ticks(static_cast<int64_t>((total - last) * samples), rate);
}

} // namespace

unsigned decode_wma_config(const uint8_t* data, unsigned size, wma_config& c)
{
    if (!data || size < 24)
        return 0;
    c.channels = le16(data + 2);
    c.sampleRate = le32(data + 4);
    // The configuration stores bytes per second, hence the factor of 8.
    c.bitRate = static_cast<int32_t>(le32(data + 8) * 8u);
    c.blockAlign = le16(data + 12);
    c.bitReservoir = (le16(data + 22) & 2) != 0;
    c.samplesPerFrame = c.sampleRate <= 16000 ? 512 : c.sampleRate <= 22050 ? 1024 : 2048;
    return 24;
}

unsigned decode_wma_pro_config(const uint8_t* data, unsigned size, wma_pro_config& c)
{
    if (!data || size < 36)
        return 0;
    c.channels = le16(data + 2);
    c.sampleRate = le32(data + 4);
    c.bitRate = static_cast<int32_t>(le32(data + 8) * 8u);
    c.blockAlign = le16(data + 12);
    c.bitsPerSample = le16(data + 18);
    c.channelMask = le32(data + 20);
    c.decodeFlags = le16(data + 32);
    const uint32_t r = c.sampleRate;
    uint32_t samples = r <= 16000 ? 512 : r <= 22050 ? 1024 : r <= 48000 ? 2048 : r <= 96000 ? 4096 : 8192;
    // The flags scale the base picked from the rate: at 48000 Hz it is 2048, which becomes 4096
    // for 2, 1024 for 4 and 512 for 6.
    switch (c.decodeFlags & 6) {
    case 2: samples *= 2; break;
    case 4: samples /= 2; break;
    case 6: samples /= 4; break;
    default: break;
    }
    c.samplesPerFrame = samples;
    int high = 0;
    // Finds the highest set bit of blockAlign, which sizes the length fields inside a packet: 4096
    // has bit 12 set, giving 16 bits.
    for (int bit = 20; bit >= 1; --bit)
        if (c.blockAlign & (1u << bit)) {
            high = bit;
            break;
        }
    c.frameLengthBits = high + 4;
    return 36;
}

// A zero blockAlign leaves the parser invalid, because ingest steps through the data by that
// amount and would never advance.
WMABitstreamParser::WMABitstreamParser(const uint8_t* data, unsigned size)
{
    if (decode_wma_config(data, size, config))
        valid = config.blockAlign != 0;
}

unsigned WMABitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                    bool& pictureFound)
{
    if (!valid)
        return 0;
    uint32_t n = 0;
    // A packet may hold several blocks; a trailing partial one is not counted. With the bit
    // reservoir, the low four bits of a block's first byte give its frame count, otherwise a block
    // is one frame.
    for (unsigned at = 0; data && size - at >= config.blockAlign && at < size; at += config.blockAlign)
        n += config.bitReservoir ? (data[at] & 0x0F) : 1;
    if (config.bitReservoir && totalFrames == 0) {
        // The first superframe completes one frame less.
        if (n > 0) {
            --n;
            totalFrames = n;
        }
    } else {
        totalFrames += n;
    }
    lastFrames = n;
    streamInfoChanged = false;
    pictureFound = true;
    return size;
}

void WMABitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    packet.duration = framesDuration(totalFrames, lastFrames, config.samplesPerFrame, config.sampleRate);
}

WMAProBitstreamParser::WMAProBitstreamParser(const uint8_t* data, unsigned size)
{
    if (decode_wma_pro_config(data, size, config))
        valid = (config.decodeFlags & 0x40) != 0;
}

unsigned WMAProBitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                       bool& pictureFound)
{
    streamInfoChanged = false;
    pictureFound = false;
    // A rejected packet also forgets the sequence and the unfinished frame, so the next packet is
    // taken as a fresh start with no gap check.
    if (!valid || !data || size != config.blockAlign) {
        sequenceNumber = -1;
        pendingBits = 0;
        return 0;
    }
    const unsigned lengthBits = static_cast<unsigned>(config.frameLengthBits);
    const int64_t end = int64_t(size) * 8;
    MPEGBitBuffer r(data, size);
    const int32_t sequence = static_cast<int32_t>(r.readBits(4));
    r.skipBits(2);
    const uint32_t remainder = r.readBits(lengthBits);
    // Sequence numbers wrap at 16, so 0 correctly follows 15.
    if (sequenceNumber >= 0 && sequence != (sequenceNumber + 1) % 16)
        pendingBits = 0; // a gap: the frame begun before it is lost
    sequenceNumber = sequence;
    uint32_t n = 0;
    if (remainder != 0) {
        // These bits finish the frame begun in the previous packet. It counts here, where it ends,
        // and only if its beginning was seen; the clamp keeps the position inside the packet.
        r.pos = std::min<int64_t>(r.pos + remainder, end);
        n = pendingBits != 0 ? 1 : 0;
    }
    pendingBits = 0;
    while (r.pos < end) {
        if (end - r.pos <= int64_t(lengthBits))
            break;
        const int64_t start = r.pos;
        const uint32_t length = r.readBits(lengthBits);
        // A length includes its own field, so a smaller value could not move the walk forward.
        // With 32768 bits in the packet, a frame of 15000 starting at 21022 would end at 36022, so
        // its 11746 bits here become pending and it is counted with the next packet.
        if (length <= lengthBits || start + int64_t(length) > end) {
            pendingBits = static_cast<int32_t>(end - start);
            break;
        }
        r.pos = start + length;
        ++n;
    }
    // The decoder holds back the stream's first frame.
    if (n > 1 && totalFrames == 0)
        --n;
    lastFrames = n;
    totalFrames += n;
    pictureFound = true;
    return size;
}

void WMAProBitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    packet.key = true;
    packet.duration = framesDuration(totalFrames, lastFrames, config.samplesPerFrame, config.sampleRate);
}

} // namespace svg
