/*
 * Assembles an RGB profile in memory from a primaries code and a tone curve, optionally adds HDR
 * tags, and serialises it to bytes. The lcms2 calls all go through the function table from
 * lcmsModule(), whose fallback entries for cmsBool functions report failure. Each build uses an
 * lcms2 context of its own and releases it before returning. An empty vector is the only failure
 * signal.
 */
#include "device/svglib/paint/internal/IccProfile.h"

#include "device/svglib/paint/internal/LcmsModule.h"

namespace svg::internal {

namespace {

// CIE xy chromaticities with Y = 1 for red, green and blue. hasGamut() and buildIccProfile() both
// ask here, so they accept the same codes; for any other code, out is left untouched.
bool primariesOf(int code, cmsCIExyYTRIPLE& out)
{
    switch (code) {
    case 1:
        out = {{0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}};
        return true;
    case 9:
        out = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
        return true;
    case 12:
        out = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        return true;
    default:
        return false;
    }
}

} // namespace

const LcmsModule& missingLcmsModule()
{
    static const LcmsModule missing = [] {
        LcmsModule m = QOV_MODULE_MISSING_VALUE(LcmsModule, QOV_LCMS_FUNCTIONS);
        // cmsBool is an int: -ENODEV would read as TRUE.
        m.cmsCloseProfile = QOV_MODULE_MISSING_RESULT(cmsCloseProfile, FALSE);
        m.cmsMLUsetASCII = QOV_MODULE_MISSING_RESULT(cmsMLUsetASCII, FALSE);
        m.cmsSaveProfileToMem = QOV_MODULE_MISSING_RESULT(cmsSaveProfileToMem, FALSE);
        m.cmsWriteRawTag = QOV_MODULE_MISSING_RESULT(cmsWriteRawTag, FALSE);
        m.cmsWriteTag = QOV_MODULE_MISSING_RESULT(cmsWriteTag, FALSE);
        return m;
    }();
    return missing;
}

const LcmsModule& lcmsModule()
{
    // Looked up on the first call only; later calls return the same table.
    static const LcmsModule& table = qovForwardingModule(kLcmsModuleName, missingLcmsModule());
    return table;
}

bool hasGamut(int primaries)
{
    cmsCIExyYTRIPLE unused;
    return primariesOf(primaries, unused);
}

std::vector<uint8_t> buildIccProfile(int primaries, int transfer, bool linear, bool cicp)
{
    std::vector<uint8_t> bytes;
    cmsCIExyYTRIPLE xyY;
    if (!primariesOf(primaries, xyY))
        return bytes;
    cmsContext ctx = lcmsModule().cmsCreateContext(nullptr, nullptr);
    if (!ctx)
        return bytes;
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    // ICC parametric function 4 (lcms2 type 5): the sRGB curve with e = f = 0.
    const cmsFloat64Number srgb[7] = {2.4, 0.947867, 0.052133, 0.077399, 0.04045, 0.0, 0.0};
    // Type 1 is a pure power, so exponent 1 gives the identity. The sRGB parameters take 0.5 to
    // (0.947867 * 0.5 + 0.052133)^2.4, about 0.214, and inputs below 0.04045 to 0.077399 times
    // themselves.
    const cmsFloat64Number gamma1[1] = {1.0};
    cmsToneCurve* curve = linear ? lcmsModule().cmsBuildParametricToneCurve(ctx, 1, gamma1)
                                 : lcmsModule().cmsBuildParametricToneCurve(ctx, 5, srgb);
    cmsHPROFILE profile = nullptr;
    if (curve) {
        // The channels share one curve object, so it is freed once at the end, not three times.
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = lcmsModule().cmsCreateRGBProfileTHR(ctx, &d65, &xyY, curves);
    }
    bool ok = profile != nullptr;
    if (ok && cicp) {
        // The CICP tag is an ICC 4.4 element.
        lcmsModule().cmsSetProfileVersion(profile, 4.4);
        // Written raw: lcms2 2.14 puts four extra bytes before the values, where readers of
        // the 12-byte tag of ICC.1:2022 would then find zeros.
        const uint8_t cicpTag[12] = {
            'c', 'i', 'c', 'p', 0, 0, 0, 0, static_cast<uint8_t>(primaries), static_cast<uint8_t>(transfer), 0, 1};
        // The tag is its signature, four reserved zero bytes and four one-byte values: primaries 9
        // with transfer 16 ends in 9, 16, 0, 1.
        ok = lcmsModule().cmsWriteRawTag(profile, cmsSigcicpTag, cicpTag, sizeof cicpTag);
        // Allocated even if the raw write failed; the ok test then skips its use, and it is freed
        // either way.
        cmsMLU* desc = lcmsModule().cmsMLUalloc(ctx, 1);
        ok = ok && desc && lcmsModule().cmsMLUsetASCII(desc, "en", "US", "HDR") &&
             lcmsModule().cmsWriteTag(profile, cmsSigProfileDescriptionTag, desc);
        if (desc)
            lcmsModule().cmsMLUfree(desc);
    }
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size; the second fills the buffer. If
    // that one fails, the bytes are cleared so that no partial profile gets out.
    if (ok && lcmsModule().cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!lcmsModule().cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    // The profile and curve were created in ctx, so they must go before the context is deleted.
    if (profile)
        lcmsModule().cmsCloseProfile(profile);
    if (curve)
        lcmsModule().cmsFreeToneCurve(curve);
    lcmsModule().cmsDeleteContext(ctx);
    return bytes;
}

} // namespace svg::internal
