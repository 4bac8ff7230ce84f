/*
 * Gives the decoding back-end its defaults: each decode slot returns false and leaves its
 * arguments untouched, so a derived class overrides just the codecs it handles, but must implement
 * the pure virtual videoProcessOut and getSurface.
 */
#include "device/svglib/media/HWVideoDecoder.h"

namespace svg {

// The counts are stored as given; m_bSeparateOutput stays false unless a derived class sets it.
HWVideoDecoder::HWVideoDecoder(uint32_t surfaces, uint32_t pastFrames, uint32_t futureFrames)
    : m_uSurfaces(surfaces), m_uPastFrames(pastFrames), m_uFutureFrames(futureFrames)
{
}

HWVideoDecoder::~HWVideoDecoder() = default;

// The base slots submit nothing: a back-end that does not decode a codec leaves its slot.
bool HWVideoDecoder::videoDecodeMPEG2(const Packet&, const MPEG2BitstreamParser&, uint32_t, uint32_t, uint32_t, bool)
{
    return false;
}

bool HWVideoDecoder::videoDecodeMPEG4(const Packet&, const MPEG4BitstreamParser&, uint32_t, uint32_t, uint32_t)
{
    return false;
}

bool HWVideoDecoder::videoDecodeVC1(const Packet&, const VC1BitstreamParser&, uint32_t, uint32_t, uint32_t)
{
    return false;
}

bool HWVideoDecoder::videoDecodeH264(const Packet&, const H264BitstreamParser&, uint32_t, const H264ReferenceDPB&)
{
    return false;
}

bool HWVideoDecoder::videoDecodeHEVC(const Packet&, const HEVCBitstreamParser&, HWFrame&, HEVCReferenceDPB&)
{
    return false;
}

bool HWVideoDecoder::videoDecodeMJPEG(const Packet&, const MJPEGBitstreamParser&, uint32_t)
{
    return false;
}

// The slots parameter refers to an array of exactly eight pointers, so an array of another length
// does not compile.
bool HWVideoDecoder::videoDecodeAV1(const Packet&, const AV1BitstreamParser&, const av1::frame_header&, HWFrame&,
                                    HWFrame* const (&)[8], HWFrame&)
{
    return false;
}

void HWVideoDecoder::swapBuffers() {}

// Returns 0 unless overridden, whatever the surface count.
unsigned HWVideoDecoder::freeBuffers()
{
    return 0;
}

} // namespace svg
