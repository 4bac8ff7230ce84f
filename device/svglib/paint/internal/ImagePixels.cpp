/*
 * Turns the output of an ImageCodec into one of two pixel layouts: 8-bit sRGB in BGRA order, or
 * linear-light half floats in RGBA order over the working primaries of a rendering mode. Both are
 * premultiplied unless the caller declares the picture opaque, in which case alpha is written at
 * its maximum. Colour is described either by code points in the ImageInfo or by an ICC profile run
 * through the lcms module, and without a usable description the picture counts as sRGB. Colour
 * conversion works on unpremultiplied values, so premultiplying comes last.
 */
#include "device/svglib/paint/internal/ImagePixels.h"

#include "device/svglib/kernels/Premultiply.h"
#include "device/svglib/paint/internal/LcmsModule.h"
#include "device/svglib/paint/internal/WideFrame.h"
#include "device/svglib/style/ColorMatrix.h"
#include "device/svglib/style/ColorTransferFunction.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/H273.h"
#include "device/svglib/style/ToneMappingOperator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace svg::image {

using internal::lcmsModule;

namespace {

struct ProfileCloser {
    void operator()(void* p) const
    {
        if (p)
            lcmsModule().cmsCloseProfile(p);
    }
};
struct TransformDeleter {
    void operator()(void* t) const
    {
        if (t)
            lcmsModule().cmsDeleteTransform(t);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// Null for an empty block, for one too large for the 32-bit length lcms takes, and for a profile
// the transforms here cannot use: their input is three-channel RGB, so grey and CMYK profiles are
// refused, and a device link is not a source profile on its own. Callers treat null as having no
// profile.
Profile openIcc(const std::vector<uint8_t>& icc)
{
    if (icc.empty() || icc.size() > 0x7FFFFFFF)
        return nullptr;
    Profile p(lcmsModule().cmsOpenProfileFromMemTHR(nullptr, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (p && (lcmsModule().cmsGetColorSpace(p.get()) != cmsSigRgbData ||
              lcmsModule().cmsGetDeviceClass(p.get()) == cmsSigLinkClass))
        return nullptr;
    return p;
}

// A linear-light RGB profile over the working primaries (D65 white).
Profile linearWorkingProfile(H273ColorPrimaries primaries)
{
    float rx, ry, gx, gy, bx, by, wx, wy;
    // Primaries without known chromaticities fall back to code 1, BT.709.
    if (!getColorPrimaries(primaries, rx, ry, gx, gy, bx, by, wx, wy))
        getColorPrimaries(static_cast<H273ColorPrimaries>(1), rx, ry, gx, gy, bx, by, wx, wy);
    const cmsCIExyY white = {wx, wy, 1.0};
    const cmsCIExyYTRIPLE prim = {{rx, ry, 1.0}, {gx, gy, 1.0}, {bx, by, 1.0}};
    cmsToneCurve* linear = lcmsModule().cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    Profile p(lcmsModule().cmsCreateRGBProfileTHR(nullptr, &white, &prim, curves));
    // The profile keeps its own copy of the curves, so the one curve that serves all three
    // channels is freed once, here.
    lcmsModule().cmsFreeToneCurve(linear);
    return p;
}

// Decodes into RGBA float rows (encoded values 0..1), tightly packed.
bool decodeFloat(ImageCodec& codec, int width, int height, std::vector<float>& out, std::string& error)
{
    const size_t count = size_t(width) * size_t(height) * 4;
    out.resize(count);
    // The temporary buffer follows the codec's sample size, with rows of 8 or 4 bytes per pixel
    // and no padding. Full scale maps to 1.0 in both cases, so later steps need not know the
    // encoded depth. Alpha is scaled along with the colours.
    if (codec.outputBits() == 16) {
        std::vector<uint16_t> tmp(count);
        if (!codec.decode(width, height, tmp.data(), size_t(width) * 8, error))
            return false;
        for (size_t i = 0; i < count; ++i)
            out[i] = tmp[i] * (1.0f / 65535.0f);
    } else {
        std::vector<uint8_t> tmp(count);
        if (!codec.decode(width, height, tmp.data(), size_t(width) * 4, error))
            return false;
        for (size_t i = 0; i < count; ++i)
            out[i] = tmp[i] * (1.0f / 255.0f);
    }
    return true;
}

// In H.273 code 2 means unspecified; 0 is what ImageInfo holds when the picture carries none.
bool unspecified(int code)
{
    return code == 0 || code == 2;
}

} // namespace

// Converts to IEEE half precision, rounding to nearest with ties to even. Values too large become
// infinity, NaN stays NaN, and the sign is kept throughout, also for zero.
uint16_t floatToHalf(float value)
{
    uint32_t f;
    std::memcpy(&f, &value, 4);
    const uint32_t sign = (f >> 16) & 0x8000;
    const uint32_t absf = f & 0x7FFFFFFF;
    if (absf >= 0x7F800000) // inf or nan
        return static_cast<uint16_t>(sign | 0x7C00 | (absf > 0x7F800000 ? 0x200 : 0));
    // 0x477FF000 is 65520, halfway between the largest half, 65504, and the next step of 65536;
    // the tie already goes to infinity.
    if (absf >= 0x477FF000) // rounds above the largest half
        return static_cast<uint16_t>(sign | 0x7C00);
    // Below 2^-14 a half has no implicit leading bit and counts in units of 2^-24, so scaling by
    // 2^24 yields the mantissa directly. If rounding reaches 1024, the result is 0x400, which is
    // correctly the smallest normal half.
    if (absf < 0x38800000) { // subnormal half
        float a;
        std::memcpy(&a, &absf, 4);
        const float scaled = a * 16777216.0f; // 2^24
        return static_cast<uint16_t>(sign | static_cast<uint32_t>(std::nearbyint(scaled)));
    }
    const uint32_t mant = absf & 0x7FFFFF;
    // Rebiases the exponent from 127 to 15, a difference of 112, and keeps the top 10 mantissa
    // bits: 1.0 has exponent 127, giving 15 << 10 = 0x3C00.
    uint32_t h = ((absf >> 23) - 112) << 10 | (mant >> 13);
    const uint32_t rest = mant & 0x1FFF;
    // The 13 dropped bits decide the rounding, 0x1000 being exactly half. A carry out of a full
    // mantissa runs into the exponent, which is the right next value.
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
        ++h;
    return static_cast<uint16_t>(sign | h);
}

// The inverse of floatToHalf, exact for every finite half. The 25 is the bias of 15 plus the 10
// mantissa bits: 0x3C00 has exponent 15 and gives 1024 * 2^-10 = 1.0.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
    float v;
    if (exp == 0)
        v = std::ldexp(static_cast<float>(mant), -24);
    else if (exp == 31)
        v = mant ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
    return sign ? -v : v;
}

// Judges the profile by its effect, not its name: a 4 x 4 x 4 grid of colours is sent through it
// to sRGB and must come back nearly unchanged. Decoding to 8 bits uses this to skip a transform
// that would make little difference. False also for a profile that cannot be opened.
bool iccIsApproximatelySRGB(const std::vector<uint8_t>& icc)
{
    Profile src = openIcc(icc);
    if (!src)
        return false;
    Profile srgb(lcmsModule().cmsCreate_sRGBProfileTHR(nullptr));
    Transform t(lcmsModule().cmsCreateTransformTHR(nullptr, src.get(), TYPE_RGB_16, srgb.get(), TYPE_RGB_16,
                                                   INTENT_RELATIVE_COLORIMETRIC,
                                                   cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE));
    if (!t)
        return false;
    static const uint16_t levels[4] = {0, 0x4000, 0xA000, 0xFFFF};
    uint16_t in[64 * 3], out[64 * 3];
    int n = 0;
    for (uint16_t r : levels)
        for (uint16_t g : levels)
            for (uint16_t b : levels) {
                in[3 * n] = r;
                in[3 * n + 1] = g;
                in[3 * n + 2] = b;
                ++n;
            }
    lcmsModule().cmsDoTransform(t.get(), in, out, 64);
    for (int i = 0; i < 64 * 3; ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 700) // about 1 % of full scale
            return false;
    return true;
}

// True when the code points name something other than sRGB: primaries above 2, or a given transfer
// other than 13, the sRGB curve. Primaries 9 with transfer 16 is wide; 1 with 13 is not, nor is a
// picture with both unspecified.
bool cicpIsWide(const ImageInfo& info)
{
    if (!info.hasCicp)
        return false;
    return info.cicpPrimaries > 2 || (!unspecified(info.cicpTransfer) && info.cicpTransfer != 13);
}

bool decodeToSRGB8(ImageCodec& codec, int width, int height, bool opaque, uint8_t* pixels, size_t stride,
                   std::string& error)
{
    const ImageInfo& info = codec.info();
    const size_t rowBytes = size_t(width) * 4;
    // Transfer 1 (BT.709) with BT.709 or unspecified primaries is shown as if it were sRGB,
    // although cicpIsWide reports it as wide. When this is true the code points win and an ICC
    // profile is not looked at.
    const bool codeConvert = info.hasCicp && cicpIsWide(info) && !(info.cicpPrimaries <= 2 && info.cicpTransfer == 1);
    if (codeConvert) {
        // Code points other than sRGB's: through linear light into BT.709 and the sRGB curve.
        std::vector<float> f;
        if (!decodeFloat(codec, width, height, f, error))
            return false;
        // A missing half of the description is filled in from sRGB: primaries 1, transfer 13.
        const int pc = unspecified(info.cicpPrimaries) ? 1 : info.cicpPrimaries;
        const int tc = unspecified(info.cicpTransfer) ? 13 : info.cicpTransfer;
        auto eotf = getTransferFunction(static_cast<unsigned>(tc), 80.0f, 1.0f);
        auto srgb = getTransferFunction(13, 80.0f, 1.0f);
        const ColorMatrix m =
            ColorMatrix::ChangePrimaries(static_cast<H273ColorPrimaries>(pc), static_cast<H273ColorPrimaries>(1));
        for (int y = 0; y < height; ++y) {
            uint8_t* dst = pixels + stride * size_t(y);
            const float* src = f.data() + size_t(y) * width * 4;
            for (int x = 0; x < width; ++x, src += 4) {
                ColorVector c = {src[0], src[1], src[2]};
                if (eotf)
                    c = eotf->EOTF(c);
                c = m.apply(c);
                const float a = opaque ? 1.0f : std::clamp(src[3], 0.0f, 1.0f);
                for (int k = 0; k < 3; ++k) {
                    // Colours outside BT.709 and light above 1.0 are clipped here; this path does
                    // no tone mapping.
                    const float e = srgb->inverseEOTFChannel(std::clamp(c[k], 0.0f, 1.0f));
                    // 2 - k turns RGB into BGR order. Alpha multiplies the encoded value, not the
                    // linear one, as 8-bit premultiplied pixels expect: 0.5 at alpha 0.5 is stored
                    // as 64.
                    dst[4 * x + 2 - k] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0f, 1.0f) * a * 255.0f));
                }
                dst[4 * x + 3] = static_cast<uint8_t>(std::lround(a * 255.0f));
            }
        }
        return true;
    }
    if (opaque && codec.canDecodeBGRA() && codec.outputBits() == 8) {
        // The library writes native BGRA with alpha at 255: only a profile is left to apply.
        if (!codec.decodeBGRA(width, height, pixels, stride, error))
            return false;
        if (!info.icc.empty() && !iccIsApproximatelySRGB(info.icc)) {
            Profile src = openIcc(info.icc);
            Profile srgb(lcmsModule().cmsCreate_sRGBProfileTHR(nullptr));
            Transform t(src ? lcmsModule().cmsCreateTransformTHR(nullptr, src.get(), TYPE_BGRA_8, srgb.get(),
                                                                 TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA)
                            : nullptr);
            // Without a transform the pixels stay as decoded and the call still succeeds. Rows are
            // converted in place one at a time, because stride may be larger than the row.
            if (t)
                for (int y = 0; y < height; ++y)
                    lcmsModule().cmsDoTransform(t.get(), pixels + stride * size_t(y), pixels + stride * size_t(y),
                                                static_cast<cmsUInt32Number>(width));
        }
        return true;
    }
    if (codec.outputBits() == 16) {
        std::vector<uint16_t> tmp(size_t(width) * height * 4);
        if (!codec.decode(width, height, tmp.data(), rowBytes * 2, error))
            return false;
        for (int y = 0; y < height; ++y) {
            uint8_t* dst = pixels + stride * size_t(y);
            const uint16_t* src = tmp.data() + size_t(y) * width * 4;
            // Scales 65535 to 255 with rounding to nearest: 32768 gives (8355840 + 32767) / 65535
            // = 128. The largest product still fits in 32 bits.
            for (size_t i = 0; i < rowBytes; ++i)
                dst[i] = static_cast<uint8_t>((uint32_t(src[i]) * 255 + 32767) / 65535);
        }
    } else if (!codec.decode(width, height, pixels, stride, error)) {
        return false;
    }
    // Must run before the swap below: the pixels are still unpremultiplied RGBA here, as the
    // transform's pixel type says, and a profile applied to premultiplied colours would shift
    // translucent ones.
    if (!info.icc.empty() && !iccIsApproximatelySRGB(info.icc)) {
        Profile src = openIcc(info.icc);
        Profile srgb(lcmsModule().cmsCreate_sRGBProfileTHR(nullptr));
        Transform t(src ? lcmsModule().cmsCreateTransformTHR(nullptr, src.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                                                             INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA)
                        : nullptr);
        if (t)
            for (int y = 0; y < height; ++y)
                lcmsModule().cmsDoTransform(t.get(), pixels + stride * size_t(y), pixels + stride * size_t(y),
                                            static_cast<cmsUInt32Number>(width));
    }
    // RGBA to native BGRA, premultiplied (opaque: alpha forced to 255 instead).
    if (!opaque) {
        premul_swap_ARGB32(pixels, stride, static_cast<size_t>(width), static_cast<size_t>(height));
        return true;
    }
    swap_ARGB32(pixels, stride, static_cast<size_t>(width), static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + stride * size_t(y);
        for (int x = 0; x < width; ++x)
            p[4 * x + 3] = 255;
    }
    return true;
}

bool decodeToLinearF16(ImageCodec& codec, int width, int height, bool opaque, RenderingMode mode,
                       const DisplayInfo* display, uint8_t* pixels, size_t stride, std::string& error)
{
    const ImageInfo& info = codec.info();
    std::vector<float> f;
    if (!decodeFloat(codec, width, height, f, error))
        return false;
    const H273ColorPrimaries working = wideframe::workingPrimaries(mode);
    // Without a display the reference is 80 nits for diffuse white and no exposure boost.
    const float white = display ? display->diffuseWhite : 80.0f;
    const float boost = display ? display->exposureBoost : 1.0f;
    // Code points replace an ICC profile as soon as either of the two is specified.
    const bool replacement = info.hasCicp && (!unspecified(info.cicpPrimaries) || !unspecified(info.cicpTransfer));
    // Transfers 16 (PQ) and 18 (HLG) are the HDR curves of H.273.
    const bool hdr = replacement && (info.cicpTransfer == 16 || info.cicpTransfer == 18);
    const size_t pixelsCount = size_t(width) * height;
    if (!replacement && !info.icc.empty()) {
        Profile src = openIcc(info.icc);
        Profile dst = linearWorkingProfile(working);
        Transform t(src && dst ? lcmsModule().cmsCreateTransformTHR(nullptr, src.get(), TYPE_RGBA_FLT, dst.get(),
                                                                    TYPE_RGBA_FLT, INTENT_PERCEPTUAL,
                                                                    cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE)
                               : nullptr);
        if (t) {
            // One call covers the whole picture, since the float rows are tightly packed.
            lcmsModule().cmsDoTransform(t.get(), f.data(), f.data(), static_cast<cmsUInt32Number>(pixelsCount));
        } else {
            // An unreadable profile counts as none.
            auto srgb = getTransferFunction(13, white, boost);
            const ColorMatrix m = ColorMatrix::ChangePrimaries(static_cast<H273ColorPrimaries>(1), working);
            for (size_t i = 0; i < pixelsCount; ++i) {
                const ColorVector c = m.apply(srgb->EOTF({f[4 * i], f[4 * i + 1], f[4 * i + 2]}));
                std::copy(c.begin(), c.end(), &f[4 * i]);
            }
        }
    } else {
        const int tc = replacement && !unspecified(info.cicpTransfer) ? info.cicpTransfer : 13;
        const int pc = replacement && !unspecified(info.cicpPrimaries) ? info.cicpPrimaries : 1;
        auto eotf = getTransferFunction(static_cast<unsigned>(tc), white, boost);
        // A transfer code with no function available is read as sRGB.
        if (!eotf)
            eotf = getTransferFunction(13, white, boost);
        const ColorMatrix m = ColorMatrix::ChangePrimaries(static_cast<H273ColorPrimaries>(pc), working);
        for (size_t i = 0; i < pixelsCount; ++i) {
            const ColorVector c = m.apply(eotf->EOTF({f[4 * i], f[4 * i + 1], f[4 * i + 2]}));
            std::copy(c.begin(), c.end(), &f[4 * i]);
        }
    }
    const bool hdrOutput = display && display->hdrMode != Gamma;
    std::unique_ptr<ToneMappingOperator> tone;
    // Only HDR content on output in Gamma mode, or with no display given, is tone mapped.
    // Otherwise the linear values go through unchanged, Reinhard being the choice when no display
    // names an operator.
    if (hdr && !hdrOutput)
        tone = ToneMappingOperator::make(display ? display->toneMapping : Reinhard, working, white);
    for (int y = 0; y < height; ++y) {
        uint16_t* dst = reinterpret_cast<uint16_t*>(pixels + stride * size_t(y));
        const float* src = f.data() + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, src += 4) {
            ColorVector c = {src[0], src[1], src[2]};
            if (tone)
                c = tone->apply(c);
            const float a = opaque ? 1.0f : std::clamp(src[3], 0.0f, 1.0f);
            // Premultiplies in linear light without clamping the colour, so values above 1.0 and
            // negative ones from outside the working gamut survive: 2.0 at alpha 0.5 is stored as
            // 1.0, or 0x3C00.
            for (int k = 0; k < 3; ++k)
                dst[4 * x + k] = floatToHalf(c[k] * a);
            dst[4 * x + 3] = floatToHalf(a);
        }
    }
    return true;
}

} // namespace svg::image
