/*
 * Holds what is known of a video stream, fills its gaps from a second description and decides
 * whether a decoder made for one description can go on with another. setColorSpace replaces
 * unspecified colour codes by defaults and notes in `flags` whether they came from the bitstream;
 * merge respects that mark, and isCompatible leaves the colour codes out. The two description
 * methods turn the same fields into log text. The depth byte also carries the full-range bit, so
 * code that needs the depth masks it with 0x3F.
 */
#include "device/svglib/media/VideoStreamInfo.h"

#include "device/svglib/bitstream/ProfileNames.h"
#include "device/svglib/style/H273.h"
#include "utils/StringUtils.h"

namespace svg {

namespace {

// For primaries and transfer, H.273 reserves 0 and gives 2 the meaning unspecified. Matrix code 0
// is a real value (identity), so matrix codes are compared with 2 alone instead of passing through
// here.
bool unspecified(uint8_t code)
{
    return code == 0 || code == 2;
}

} // namespace

VideoStreamInfo::VideoStreamInfo(QOVCodecType c) : StreamInfo(STREAM_TYPE_VIDEO, c) {}

// The mastering record is held by a unique_ptr, which rules out a default copy; it is cloned so
// that neither description sees later changes to the other's record.
VideoStreamInfo::VideoStreamInfo(const VideoStreamInfo& other)
    : StreamInfo(other), VideoParams(other), flags(other.flags),
      mastering(other.mastering ? std::make_unique<MasteringDisplayInfo>(*other.mastering) : nullptr),
      maxCLL(other.maxCLL), maxFALL(other.maxFALL)
{
}

VideoStreamInfo& VideoStreamInfo::operator=(const VideoStreamInfo& other)
{
    if (this != &other) {
        StreamInfo::operator=(other);
        VideoParams::operator=(other);
        flags = other.flags;
        mastering = other.mastering ? std::make_unique<MasteringDisplayInfo>(*other.mastering) : nullptr;
        maxCLL = other.maxCLL;
        maxFALL = other.maxFALL;
    }
    return *this;
}

VideoStreamInfo::~VideoStreamInfo() = default;

std::string VideoStreamInfo::getDescription() const
{
    std::string s = StreamInfo::getDescription();
    s += strfmt(", %ux%u ", width, height);
    if (height != 0 && sarNum > 0 && sarDen > 0) {
        // Display aspect is c/d, compared by cross-multiplying in 64 bits to avoid rounding.
        // 720x576 with sample aspect 64:45 gives c = 46080 and d = 25920; both 46080 * 9 and 25920
        // * 16 are 414720, hence 16:9.
        const int64_t c = static_cast<int64_t>(sarNum) * width;
        const int64_t d = static_cast<int64_t>(height) * sarDen;
        if (c * 9 == d * 16)
            s += " (16:9)";
        else if (c * 3 == d * 4)
            s += " (4:3)";
        else
            s += strfmt(" (%.2f:1)", static_cast<double>(c) / static_cast<double>(d));
    }
    s += ' ';
    s += getColorFormatDescription();
    if (rateComplete())
        s += strfmt(" %g fps", static_cast<double>(rateNum) / rateDen);
    if (codec == QOV_CODEC_H264 && extraData.size() >= 7) {
        // Looks for the first sequence parameter set behind a 00 00 01 start code; the bound keeps
        // p[6] inside the data. In 00 00 01 67 64 00 28, 0x67 & 0x1F is 7, 0x64 is the profile, 00
        // the constraint flags and 0x28 the level (40, meaning 4.0). Data without start codes adds
        // no text.
        for (size_t i = 0; i + 7 <= extraData.size(); ++i) {
            const uint8_t* p = extraData.data() + i;
            if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1F) == 7) {
                s += strfmt(" %s profile Level %s", getH264ProfileName(p[4], p[5]), getH264LevelName(p[6]).c_str());
                break;
            }
        }
    }
    if (reorderDepth >= 0)
        s += strfmt(" Reorder=%d", reorderDepth);
    if (refFrames >= 0)
        s += strfmt(" Refs=%d", refFrames);
    if (rotation != 0)
        s += strfmt(" rotated %ddeg", rotation);
    if (flags & kProgressive)
        s += " progressive";
    return s;
}

// Values already known here win over the other's, except for colour, which has its own rule below.
// A description of another stream kind contributes its base part alone.
void VideoStreamInfo::merge(const StreamInfo& other)
{
    StreamInfo::merge(other);
    const auto* o = dynamic_cast<const VideoStreamInfo*>(&other);
    if (!o)
        return;
    // Displayed and coded size are taken together, so that they describe the same picture.
    if (width == 0 || height == 0) {
        width = o->width;
        height = o->height;
        codedWidth = o->codedWidth;
        codedHeight = o->codedHeight;
    }
    if (sarNum == 0 || sarDen == 0) {
        sarNum = o->sarNum;
        sarDen = o->sarDen;
    }
    // The turn is the container's (its display matrix): no bitstream parser knows it, so a
    // parser's description takes it from the one it replaces.
    if (rotation == 0)
        rotation = o->rotation;
    if (reorderDepth == -1)
        reorderDepth = o->reorderDepth;
    if (refFrames == -1)
        refFrames = o->refFrames;
    // The bitstream mark is kept out of this: it may change only together with the colour codes it
    // speaks for.
    if ((flags & ~kColorFromBitstream) == 0)
        flags |= o->flags & ~kColorFromBitstream;
    // Colour is replaced as a whole and only by a fully specified set, so codes of two sources do
    // not mix. It replaces specified codes here too, unless these came from the bitstream.
    if (!(flags & kColorFromBitstream) && !unspecified(o->colorPrimaries) &&
        !unspecified(o->transferCharacteristics) && o->matrixCoefficients != 2) {
        colorPrimaries = o->colorPrimaries;
        transferCharacteristics = o->transferCharacteristics;
        matrixCoefficients = o->matrixCoefficients;
        flags |= o->flags & kColorFromBitstream;
        // The range belongs to the colour description but the depth does not: 0x0A here and 0x48
        // there give 0x4A, still 10 bits and now full range.
        bitDepth = static_cast<uint8_t>((bitDepth & ~kFullRange) | (o->bitDepth & kFullRange));
    }
    if (!mastering && o->mastering)
        mastering = std::make_unique<MasteringDisplayInfo>(*o->mastering);
    if (maxCLL <= 0 && o->maxCLL > 0)
        maxCLL = o->maxCLL;
    if (maxFALL <= 0 && o->maxFALL > 0)
        maxFALL = o->maxFALL;
}

bool VideoStreamInfo::isCompatible(const StreamInfo& other) const
{
    if (!StreamInfo::isCompatible(other))
        return false;
    const auto* o = dynamic_cast<const VideoStreamInfo*>(&other);
    if (!o)
        return false;
    // Compares what decoding depends on. Displayed size, rotation, colour codes and the full-range
    // bit are left out, so 0x08 and 0x48 match as 8 bits and such a change does not start a new
    // decoder in VideoSink2.
    return codedWidth == o->codedWidth && codedHeight == o->codedHeight && colorsEncoding == o->colorsEncoding &&
           (bitDepth & 0x3F) == (o->bitDepth & 0x3F) && interlaced == o->interlaced && fieldRate == o->fieldRate &&
           refFrames <= o->refFrames && reorderDepth <= o->reorderDepth;
}

void VideoStreamInfo::getAspectRatio(uint32_t&, uint32_t&) const {}

void VideoStreamInfo::setColorSpace(uint8_t encoding, uint8_t depth, uint8_t primaries, uint8_t transfer,
                                    uint8_t matrix, bool fromBitstream)
{
    bitDepth = depth;
    colorsEncoding = encoding;
    if (fromBitstream)
        flags |= kColorFromBitstream;
    else
        flags &= ~kColorFromBitstream;
    // The range bit is masked off first, or 0x48 (8 bits, full range) would count as deep.
    const bool deep = (depth & 0x3F) >= 9;
    const uint8_t fallback = deep ? 9 : 1;
    colorPrimaries = unspecified(primaries) ? fallback : primaries;
    // With 4:2:0, depth 10 and three codes of 2, this gives primaries 9, transfer 16 (PQ) and
    // matrix 9. RGB encodings and the identity matrix default to transfer 13 (sRGB) whatever the
    // depth.
    if (!unspecified(transfer))
        transferCharacteristics = transfer;
    else if (matrix != 0 && encoding != VCE_RGB && encoding != VCE_RGBA)
        transferCharacteristics = deep ? 16 : 1;
    else
        transferCharacteristics = 13;
    if (encoding == VCE_RGB || encoding == VCE_RGBA || encoding == VCE_MONO) {
        matrixCoefficients = 0;
        // Tests the matrix as passed in, as the member was just set to 0. RGB of depth 8 with
        // unspecified codes thus becomes 0x48 with codes 1, 13 and 0, which prints as "RGB sRGB".
        if (matrix == 2)
            bitDepth |= kFullRange;
    } else {
        matrixCoefficients = matrix == 2 ? fallback : matrix;
    }
}

std::string VideoStreamInfo::getColorFormatDescription() const
{
    static const char* const s_encodings[] = {"4:2:0", "4:2:2", "4:2:2 V", "4:4:4", "4:1:1", "RGB",
                                              "RGB",   "MONO",  "MONO",    "CMYK",  "YCCK"};
    std::string s;
    // The table follows the order of VideoColorsEncoding; a value past its end leaves the layout
    // text empty.
    if (colorsEncoding < sizeof s_encodings / sizeof *s_encodings)
        s = s_encodings[colorsEncoding];
    const int depth = bitDepth & 0x3F;
    // Depth 8 (and 0) go unmentioned: bit 3 of the depth is ignored in this test.
    if ((depth & 0x37) != 0)
        s += strfmt(" %d", depth);
    if (colorsEncoding == VCE_RGBA || colorsEncoding == VCE_MONOA)
        s += " with alpha";
    const bool fullRange = (bitDepth & kFullRange) != 0;
    const unsigned p = colorPrimaries, t = transferCharacteristics, m = matrixCoefficients;
    // Well-known combinations get one short name and return; others are spelled out code by code
    // below. Among the short names only sRGB depends on the range, so full-range BT.709 reads the
    // same as limited.
    if (p == 1 && t == 1 && m == 1)
        return s + " BT.709";
    if (p == 1 && t == 13 && m == 0 && fullRange)
        return s + " sRGB";
    if (p == 6 && t == 6 && (m == 5 || m == 6))
        return s + " BT.601";
    if (p == 12 && t == 13 && m == 1)
        return s + " Display P3";
    // Transfers 14 and 15 are the 10 and 12 bit BT.2020 forms of the BT.709 curve, so the three
    // count as one.
    if (p == 9 && (t == 14 || t == 15 || t == 1) && m == 9)
        return s + " BT.2020 (WCG)";
    if (p == 9 && t == 16 && m == 9)
        return s + " HDR (PQ)";
    if (p == 9 && t == 18 && m == 9)
        return s + " HDR (HLG)";
    // Codes for which the lookup returns null are left out of the text, and full range is
    // mentioned only after a named matrix.
    if (const char* n = colorPrimaryName(p))
        s += strfmt(" Primaries: %s", n);
    if (const char* n = colorTransferName(t))
        s += strfmt(" Transfer: %s", n);
    if (const char* n = colorMatrixName(m)) {
        s += strfmt(" Matrix: %s", n);
        if (fullRange)
            s += " Full range";
    }
    return s;
}

} // namespace svg
