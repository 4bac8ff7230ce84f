/*
 * Decodes EDID blocks into timing lists and capability flags, and computes CVT, GTF and OVT
 * timings from a size and rate. State reads the raw bytes at edid and gathers results in its
 * members: the preparse methods record the version and which extensions exist, parseBase and
 * parseExtension fill the lists, and resolveCtaSvrs then turns stored references into timings. The
 * check methods validate checksums and revisions separately from parsing. preparseBase has to run
 * before parseBase, whose decoding depends on the version, and resolveCtaSvrs after every block,
 * because its references index lists that grow during parsing.
 */
#include "modeset/internal/EdidKit.h"

#include "modeset/internal/Limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace EDID::kit {

namespace {

// One row of the CTA and HDMI VIC tables: active size, aspect ratio, clock in kHz, then porches
// and sync widths. A nonzero hpos or vpos means positive sync. The type has to be declared before
// the table include that uses it.
struct VicTiming {
    unsigned vic, w, h, interlaced, hr, vr, khz;
    int hfp, hs, hbp, hpos;
    int vfp, vs, vbp, vpos;
};

#include "modeset/internal/CtaVicTable.inc"

// One DMT row. std1 and std2 are the two bytes of its standard timing code; in kEstablishedOther
// they hold the byte and bit of an established timing flag instead.
struct DmtTiming {
    unsigned id, std1, std2, w, h, interlaced, hr, vr, khz;
    int hfp, hs, hbp, hpos;
    int vfp, vs, vbp, vpos;
    unsigned hborder, vborder;
};

// Ties a flag bit to a DMT id. byte counts from the start of the base block for kEstablished and
// from the start of the descriptor for kEstablished3.
struct EstablishedTiming {
    unsigned byte, bit, dmt;
};

#include "modeset/internal/DmtTable.inc"

Timings fromDmt(const DmtTiming& d)
{
    Timings t;
    t.hActive = d.w;
    t.vActive = d.h;
    t.interlaced = d.interlaced;
    t.hRatio = d.hr;
    t.vRatio = d.vr;
    t.pixelClockKHz = d.khz;
    t.hFrontPorch = d.hfp;
    t.hSync = d.hs;
    t.hBackPorch = d.hbp;
    t.hSyncPositive = d.hpos;
    t.vFrontPorch = d.vfp;
    t.vSync = d.vs;
    t.vBackPorch = d.vbp;
    t.vSyncPositive = d.vpos;
    t.hBorder = d.hborder;
    t.vBorder = d.vborder;
    return t;
}

// Returns a pointer into the static table, or null when the id is not listed.
const DmtTiming* findDmt(unsigned id)
{
    for (const auto& d : kDmts) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

Timings fromVic(const VicTiming& v)
{
    Timings t;
    t.hActive = v.w;
    t.vActive = v.h;
    t.interlaced = v.interlaced;
    t.hRatio = v.hr;
    t.vRatio = v.vr;
    t.pixelClockKHz = v.khz;
    t.hFrontPorch = v.hfp;
    t.hSync = v.hs;
    t.hBackPorch = v.hbp;
    t.hSyncPositive = v.hpos;
    t.vFrontPorch = v.vfp;
    t.vSync = v.vs;
    t.vBackPorch = v.vbp;
    t.vSyncPositive = v.vpos;
    return t;
}

// The 128 bytes of a block, its checksum byte included, must add up to 0 modulo 256.
bool checksumOk(const uint8_t* b)
{
    unsigned sum = 0;
    for (int i = 0; i < 128; ++i)
        sum += b[i];
    return (sum & 0xff) == 0;
}

// Little-endian 16-bit read; the caller makes sure that both bytes are in range.
unsigned u16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

// Descriptor text up to the line feed, with control and non-ASCII bytes escaped for the log.
std::string descriptorText(const uint8_t* d)
{
    std::string s;
    for (int i = 5; i < 18 && d[i] != 0x0a; ++i) {
        unsigned char c = d[i];
        // The backslash is escaped as well, so a literal one in the text cannot be confused with
        // the start of an escape.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += char(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s;
}

} // namespace

// Reduces the active size to its smallest ratio, with 8:5 written in the customary form 16:10. For
// 1920x1200 the divisor is 240, which gives 8:5 and so 16:10.
void setRatio(Timings& t)
{
    unsigned g = std::gcd(t.hActive, t.vActive);
    // The divisor is 0 only when both sizes are 0; returning here avoids a division by zero.
    if (!g)
        return;
    t.hRatio = t.hActive / g;
    t.vRatio = t.vActive / g;
    if (t.hRatio == 8 && t.vRatio == 5) {
        t.hRatio = 16;
        t.vRatio = 10;
    }
}

bool vicTiming(unsigned vic, Timings& t)
{
    for (const auto& v : kCtaVics) {
        if (v.vic == vic) {
            t = fromVic(v);
            return true;
        }
    }
    return false;
}

// Decodes an 18-byte detailed timing. Returns false and leaves t alone when the clock is zero,
// which marks a display descriptor in the base block and the end of the list in a CTA block.
bool detailedTiming(const uint8_t* d, Timings& t)
{
    unsigned clock = u16(d);
    if (!clock)
        return false;
    t = Timings();
    // The clock is stored in units of 10 kHz.
    t.pixelClockKHz = clock * 10;
    // Sizes are 12 bits wide: the low byte stands alone and the upper four bits share a byte with
    // the blanking. 0x80 with a high nibble of 7 gives 0x780, or 1920.
    t.hActive = d[2] | ((d[4] & 0xf0) << 4);
    unsigned hblank = d[3] | ((d[4] & 0x0f) << 8);
    t.vActive = d[5] | ((d[7] & 0xf0) << 4);
    unsigned vblank = d[6] | ((d[7] & 0x0f) << 8);
    unsigned hfp = d[8] | ((d[11] & 0xc0) << 2);
    unsigned hs = d[9] | ((d[11] & 0x30) << 4);
    unsigned vfp = (d[10] >> 4) | ((d[11] & 0x0c) << 2);
    unsigned vs = (d[10] & 0x0f) | ((d[11] & 0x03) << 4);
    t.hBorder = d[15];
    t.vBorder = d[16];
    t.interlaced = d[17] & 0x80;
    t.hFrontPorch = int32_t(hfp);
    t.hSync = hs;
    // Signed, because inconsistent input can make the porch and sync larger than the blanking;
    // parseBase reports the negative result.
    t.hBackPorch = int32_t(hblank) - int32_t(hfp) - int32_t(hs);
    t.vFrontPorch = vfp;
    t.vSync = vs;
    t.vBackPorch = int32_t(vblank) - int32_t(vfp) - int32_t(vs);
    // 3 is digital separate sync with both polarities; 2 is digital composite sync, where only the
    // horizontal polarity bit applies; the rest is analogue.
    switch ((d[17] >> 3) & 3) {
    case 3:
        t.hSyncPositive = d[17] & 0x02;
        t.vSyncPositive = d[17] & 0x04;
        break;
    case 2:
        t.hSyncPositive = d[17] & 0x02;
        t.noVSyncPolarity = true;
        break;
    default:
        t.noVSyncPolarity = true;
        break;
    }
    // Interlaced descriptors count the lines of one field, so the active height is doubled to that
    // of a frame. The vertical porches and sync stay per field.
    if (t.interlaced)
        t.vActive *= 2;
    setRatio(t);
    return true;
}

// Must run before parseBase, addStandardTiming and the other code that tests version and revision.
void State::preparseBase()
{
    version = edid[18];
    revision = edid[19];
}

// Looks only at tags, so that hasCta and hasDisplayId can be known before any block is parsed in
// full.
void State::preparseExtension(unsigned blockIndex)
{
    const uint8_t* x = edid + 128 * blockIndex;
    if (x[0] == 0x02)
        hasCta = true;
    else if (x[0] == 0x70)
        hasDisplayId = true;
    // Offset 2 is where the data blocks end. Limiting it to 127 keeps the walk inside this
    // 128-byte block, and the length test below stops at a data block that would overrun it.
    if (x[0] == 0x02 && x[2] >= 4 && x[2] <= 127) {
        // DisplayID timings carried inside CTA-861 blocks count as DisplayID data.
        for (unsigned i = 4; i < x[2];) {
            unsigned len = x[i] & 0x1f;
            if (i + 1 + len > x[2])
                break;
            if ((x[i] >> 5) == 7 && len >= 1 && (x[i + 1] == 34 || x[i + 1] == 42))
                hasDisplayId = true;
            i += 1 + len;
        }
    }
}

// Decodes the 128-byte base block in layout order: input and feature bits, chromaticities,
// established and standard timings, then the four 18-byte descriptors. Each timing found is
// appended, so a mode that is announced twice appears twice.
void State::parseBase()
{
    const uint8_t* b = edid;
    print("EDID Structure Version & Revision: %u.%u\n", version, revision);
    if (b[20] & 0x80) {
        static const unsigned depths[8] = {0, 6, 8, 10, 12, 14, 16, 0};
        // The depth bits exist from EDID 1.4 on. 0xA5 gives index 2 and so 8 bits per colour; 0
        // stands for undefined or reserved.
        if (version == 1 && revision >= 4)
            bitDepth = depths[(b[20] >> 4) & 7];
    }
    bool v14 = version == 1 && revision >= 4;
    srgbDefault = b[24] & 0x04;
    preferredIsNative = b[24] & 0x02;
    // Before 1.4 this bit announces default GTF support. From 1.4 on it means continuous
    // frequency, and GTF then also depends on the range limits descriptor below.
    bool continuous = b[24] & 0x01;
    if (!v14)
        supportsGtf = continuous;
    // Ten-bit chromaticities in units of 1/1024, ordered red, green, blue, white with x before y.
    // Eight high bits have a byte of their own and the two low bits are packed: 0xA3 with low bits
    // 2 gives 654, about 0.639.
    chroma[0] = (b[27] << 2) | ((b[25] >> 6) & 3);
    chroma[1] = (b[28] << 2) | ((b[25] >> 4) & 3);
    chroma[2] = (b[29] << 2) | ((b[25] >> 2) & 3);
    chroma[3] = (b[30] << 2) | (b[25] & 3);
    chroma[4] = (b[31] << 2) | ((b[26] >> 6) & 3);
    chroma[5] = (b[32] << 2) | ((b[26] >> 4) & 3);
    chroma[6] = (b[33] << 2) | ((b[26] >> 2) & 3);
    chroma[7] = (b[34] << 2) | (b[26] & 3);
    for (const auto& e : kEstablished) {
        if (b[e.byte] & (1u << e.bit)) {
            // Id 0 marks an established timing without a DMT entry; it is looked up by its flag
            // position in kEstablishedOther.
            if (e.dmt == 0) {
                for (const auto& o : kEstablishedOther) {
                    if (o.std1 == e.byte && o.std2 == e.bit)
                        baseTimings.push_back(fromDmt(o));
                }
            } else if (const DmtTiming* dmt = findDmt(e.dmt)) {
                baseTimings.push_back(fromDmt(*dmt));
            }
        }
    }
    // Eight two-byte standard timing codes occupy bytes 38 to 53.
    for (unsigned i = 0; i < 8; ++i)
        addStandardTiming(b[38 + 2 * i], b[39 + 2 * i]);
    for (unsigned i = 0; i < 4; ++i) {
        const uint8_t* d = b + 54 + 18 * i;
        dataBlock = i == 0 ? "Detailed Timing Descriptor #1" : "Descriptor";
        Timings t;
        // A nonzero clock makes this slot a timing; otherwise byte 3 holds the type of the display
        // descriptor.
        if (detailedTiming(d, t)) {
            print("  DTD: %ux%u%s %.6f Hz %u kHz\n", t.hActive, t.vActive, t.interlaced ? "i" : "", t.refreshRate(),
                  t.pixelClockKHz);
            if (t.hBackPorch < 0 || t.vBackPorch < 0)
                fail("Blanking is smaller than front porch plus sync.\n");
            // Only the first slot is kept as the preferred timing. checkBase reports an error if
            // it held no timing.
            if (i == 0) {
                hasDtd0 = true;
                dtd0 = t;
            }
            dtds.push_back(t);
            continue;
        }
        switch (d[3]) {
        case 0xfc:
            print("  Display Product Name: '%s'\n", descriptorText(d).c_str());
            break;
        case 0xff:
            print("  Display Product Serial Number: '%s'\n", descriptorText(d).c_str());
            break;
        case 0xfe:
        case 0xfa:
            for (unsigned k = 0; k < 6; ++k)
                addStandardTiming(d[5 + 2 * k], d[6 + 2 * k]);
            break;
        // Established Timings III: further flag bits, each naming a DMT id.
        case 0xf7:
            for (const auto& e : kEstablished3) {
                if (d[e.byte] & (1u << e.bit)) {
                    if (const DmtTiming* dmt = findDmt(e.dmt))
                        baseTimings.push_back(fromDmt(*dmt));
                }
            }
            break;
        case 0xf8:
            // Four three-byte CVT codes fill bytes 6 to 17 of the descriptor.
            for (unsigned k = 0; k < 4; ++k)
                addCvtCode(d + 6 + 3 * k);
            break;
            print("  Alphanumeric Data String: '%s'\n", descriptorText(d).c_str());
            break;
        case 0xfd:
            print("  Display Range Limits\n");
            if (d[10] == 0x04)
                supportsCvt = true;
            // From 1.4 on, GTF needs both the continuous frequency bit and a range descriptor of
            // type 0 (default GTF) or 2 (secondary curve).
            if (v14 && continuous && (d[10] == 0x00 || d[10] == 0x02))
                supportsGtf = true;
            if (d[10] == 0x02) {
                hasSecondaryGtf = true;
                // The start frequency is stored in steps of 2 kHz, and C and J are stored doubled:
                // a byte of 80 means C = 40 and a byte of 40 means J = 20.
                gtfStartKHz = d[12] * 2;
                gtfC = d[13] / 2.0;
                gtfM = u16(d + 14);
                gtfK = d[16];
                gtfJ = d[17] / 2.0;
            }
            break;
        default:
            break;
        }
    }
    dataBlock.clear();
    // Byte 126 counts the extensions, while numBlocks includes the base block.
    unsigned ext = b[126];
    if (ext + 1 != numBlocks)
        fail("The extension count is %u, but the EDID holds %u extension blocks.\n", ext, numBlocks - 1);
}

// Expands a two-byte standard timing. A DMT with the same code wins; otherwise the size is rebuilt
// from width and aspect ratio, and the blanking is computed with CVT for EDID 1.4 and later or GTF
// before that.
void State::addStandardTiming(uint8_t b0, uint8_t b1)
{
    // These byte pairs mark an unused slot: 01 01 is the standard filler, and 00 00 and 20 20 are
    // treated the same way.
    if ((b0 == 0x01 && b1 == 0x01) || (b0 == 0x00 && b1 == 0x00) || (b0 == 0x20 && b1 == 0x20))
        return;
    for (const auto& d : kDmts) {
        if (d.std1 == b0 && d.std2 == b1) {
            baseTimings.push_back(fromDmt(d));
            return;
        }
    }
    // By the formula, D1 C0 gives a width of (209 + 31) * 8 = 1920, ratio 3 gives 1080 lines, and
    // the low six bits give 0 + 60 Hz.
    unsigned w = (b0 + 31) * 8;
    unsigned h;
    switch (b1 >> 6) {
    case 0:
        // Ratio code 0 meant 1:1 before EDID 1.3 and means 16:10 since.
        h = (version == 1 && revision < 3) ? w : w * 10 / 16;
        break;
    case 1:
        h = w * 3 / 4;
        break;
    case 2:
        h = w * 4 / 5;
        break;
    default:
        h = w * 9 / 16;
        break;
    }
    unsigned rate = (b1 & 0x3f) + 60;
    bool v14 = version == 1 && revision >= 4;
    // 40, 600, 128 and 20 are the default GTF curve parameters C, M, K and J.
    baseTimings.push_back(v14 ? calcCvt(w, h, rate, 0, false) : calcGtf(w, h, rate, 40, 600, 128, 20, false));
}

// Expands a three-byte CVT code into one timing for each rate bit that is set. 1B 24 08 has the
// line field 0x21B, so (539 + 1) * 2 = 1080 lines; ratio 1 gives a width of 1920, and bit 3
// selects 60 Hz.
void State::addCvtCode(const uint8_t* c)
{
    if (!c[0] && !c[1] && !c[2])
        return;
    unsigned lines = ((((c[1] & 0xf0) << 4) | c[0]) + 1) * 2;
    unsigned w;
    switch ((c[1] >> 2) & 3) {
    case 0:
        w = lines * 4 / 3;
        break;
    case 1:
        w = lines * 16 / 9;
        break;
    case 2:
        w = lines * 16 / 10;
        break;
    default:
        w = lines * 15 / 9;
        break;
    }
    // CVT works on cells of 8 pixels, so the width is rounded down: 768 lines at 16:9 give 1365
    // and then 1360.
    w = w / 8 * 8;
    static const unsigned rates[4] = {50, 60, 75, 85};
    for (unsigned k = 0; k < 4; ++k) {
        // Bits 4 down to 1 select 50, 60, 75 and 85 Hz with normal blanking; bit 0 below adds 60
        // Hz with reduced blanking.
        if (c[2] & (0x10 >> k))
            baseTimings.push_back(calcCvt(w, lines, rates[k], 0, false));
    }
    if (c[2] & 0x01)
        baseTimings.push_back(calcCvt(w, lines, 60, 1, false));
}

// Appends the timing of a VIC and copies it to the native and preferred lists as asked. An unknown
// VIC only produces a warning.
void State::addVic(unsigned vic, bool native, bool preferred)
{
    Timings t;
    if (!vicTiming(vic, t)) {
        warn("Unknown VIC %u.\n", vic);
        return;
    }
    // Set before the copies below, so that the lists agree. Only VICs already in y420Vics at this
    // point are marked.
    for (uint8_t y : y420Vics) {
        if (y == vic)
            t.ycbcr420Only = true;
    }
    vicTimings.push_back(t);
    if (native)
        ctaNative.push_back(t);
    if (preferred)
        ctaPreferred.push_back(t);
}

// Handles the payload of one CTA data block; p points just past the header byte. The caller has
// checked that len bytes (at most 31) lie inside the block, and each case checks len before it
// reads further fields.
void State::parseCtaDataBlock(const uint8_t* p, unsigned len, unsigned tag)
{
    switch (tag) {
    case 2:
        dataBlock = "Video Data Block";
        for (unsigned i = 0; i < len; ++i) {
            uint8_t svd = p[i];
            unsigned code = svd & 0x7f;
            // Bit 7 marks a native format only for VICs 1 to 64. Byte 0x90 is therefore VIC 16 and
            // native, whereas 0xC1 is VIC 193 with no native flag.
            bool native = (svd & 0x80) && code >= 1 && code <= 64;
            unsigned vic = (code >= 1 && code <= 64) ? code : svd;
            if (vic == 0 || vic == 128) {
                fail("Invalid VIC %u.\n", svd);
                continue;
            }
            svds.push_back(uint8_t(vic));
            // The first short video descriptor is the sink's preferred video format.
            addVic(vic, native, svds.size() == 1);
        }
        break;
    case 3:
        dataBlock = "Vendor-Specific Data Block";
        // 03 0C 00 is the HDMI identifier 00-0C-03, stored low byte first.
        if (len >= 5 && p[0] == 0x03 && p[1] == 0x0c && p[2] == 0x00) {
            dataBlock = "Vendor-Specific Data Block (HDMI)";
            hasHdmi = true;
            // The address is four nibbles: 10 00 reads as 1.0.0.0.
            physAddr[0] = p[3] >> 4;
            physAddr[1] = p[3] & 15;
            physAddr[2] = p[4] >> 4;
            physAddr[3] = p[4] & 15;
            print("    Source physical address: %u.%u.%u.%u\n", physAddr[0], physAddr[1], physAddr[2], physAddr[3]);
            if (len >= 6) {
                dc48 = p[5] & 0x40;
                dc36 = p[5] & 0x20;
                dc30 = p[5] & 0x10;
            }
            // HDMI VICs follow the latency fields when the video present flag is set.
            if (len >= 8 && (p[7] & 0x20)) {
                unsigned i = 8;
                // Each latency flag announces two bytes that push the following fields back, so
                // the HDMI VIC count is at byte 9, 11 or 13.
                if (p[7] & 0x80)
                    i += 2;
                if (p[7] & 0x40)
                    i += 2;
                if (i + 1 < len) {
                    unsigned hdmiVicLen = p[i + 1] >> 5;
                    i += 2;
                    // Bounded both by the announced count and by the bytes present, so a wrong
                    // count cannot read past the payload.
                    for (unsigned k = 0; k < hdmiVicLen && i + k < len; ++k) {
                        for (const auto& v : kHdmiVics) {
                            if (v.vic == p[i + k])
                                vicTimings.push_back(fromVic(v));
                        }
                    }
                }
            }
        }
        break;
    // Extended blocks carry their real tag in the first payload byte; q and n describe what
    // follows it.
    case 7: {
        if (len < 1) {
            fail("Empty extended data block.\n");
            break;
        }
        unsigned ext = p[0];
        const uint8_t* q = p + 1;
        unsigned n = len - 1;
        switch (ext) {
        case 5:
            dataBlock = "Colorimetry Data Block";
            if (n >= 2) {
                bt2020 = p[1] & 0xe0;
                dciP3 = p[2] & 0x80;
            } else {
                fail("Empty Data Block with length %u.\n", len);
            }
            break;
        case 6:
            dataBlock = "HDR Static Metadata Data Block";
            if (n >= 2) {
                // One bit for each supported transfer function.
                sdr = q[0] & 0x01;
                hdrGamma = q[0] & 0x02;
                pq = q[0] & 0x04;
                hlg = q[0] & 0x08;
                hasHdrStatic = true;
                // The luminance bytes are optional and depend on the block length. They are stored
                // as raw codes, not converted to cd/m2.
                if (n >= 3)
                    hdrMaxLum = q[2];
                if (n >= 4)
                    hdrMaxFall = q[3];
                if (n >= 5)
                    hdrMinLum = q[4];
            } else {
                fail("Empty Data Block with length %u.\n", len);
            }
            break;
        case 8:
            dataBlock = "Native Video Resolution Data Block";
            // Only the first reference is kept. It is stored unresolved, since it may point to a
            // timing that has not been parsed yet.
            for (unsigned i = 0; i < n && i < 1; ++i)
                nvrdbSvrs.push_back(q[i]);
            break;
        case 13:
            dataBlock = "Video Format Preference Data Block";
            // Kept in order of preference; resolveCtaSvrs looks the references up later.
            for (unsigned i = 0; i < n; ++i)
                vfpdbSvrs.push_back(q[i]);
            break;
        case 14:
            dataBlock = "YCbCr 4:2:0 Video Data Block";
            for (unsigned i = 0; i < n; ++i) {
                Timings t;
                if (vicTiming(q[i], t)) {
                    // These formats can be shown only with 4:2:0 subsampling, and recording the
                    // VIC lets addVic mark later mentions of it as well.
                    t.ycbcr420Only = true;
                    vicTimings.push_back(t);
                    y420Vics.push_back(q[i]);
                }
            }
            break;
        case 34:
            dataBlock = "DisplayID Type VII Video Timing Data Block";
            if (n >= 1) {
                // A 20-byte descriptor follows the one-byte header. With a payload of at most 31
                // bytes there is room for just one.
                for (unsigned i = 1; i + 20 <= n; i += 20) {
                    const uint8_t* d = q + i;
                    Timings t;
                    t.pixelClockKHz = (d[0] | (d[1] << 8) | (d[2] << 16)) + 1;
                    t.interlaced = d[3] & 0x10;
                    // Sizes, blanking, porches and sync are stored minus one, so 0x077F means
                    // 1920. The top bit of each front porch field is the sync polarity and is
                    // masked off.
                    t.hActive = u16(d + 4) + 1;
                    unsigned hblank = u16(d + 6) + 1;
                    t.hFrontPorch = int32_t((u16(d + 8) & 0x7fff) + 1);
                    t.hSyncPositive = d[9] & 0x80;
                    t.hSync = u16(d + 10) + 1;
                    t.hBackPorch = int32_t(hblank) - t.hFrontPorch - int32_t(t.hSync);
                    t.vActive = u16(d + 12) + 1;
                    unsigned vblank = u16(d + 14) + 1;
                    t.vFrontPorch = (u16(d + 16) & 0x7fff) + 1;
                    t.vSyncPositive = d[17] & 0x80;
                    t.vSync = u16(d + 18) + 1;
                    t.vBackPorch = int32_t(vblank) - int32_t(t.vFrontPorch) - int32_t(t.vSync);
                    setRatio(t);
                    // Kept apart from dispidTimings because SVRs 145 to 160 index this list by
                    // position.
                    dispidInCta.push_back(t);
                }
            }
            break;
        case 42:
            dataBlock = "DisplayID Type X Video Timing Data Block";
            // Bits 4 to 6 of the header say how many bytes each descriptor has beyond the basic 6.
            if (n >= 1)
                addFormulaTimings(q + 1, n - 1, 6 + ((q[0] >> 4) & 7), dispidInCta);
            break;
        default:
            dataBlock = "Extended Data Block";
            break;
        }
        break;
    }
    default:
        dataBlock = "Data Block";
        break;
    }
    dataBlock.clear();
}

// Walks a CTA-861 block: data blocks from byte 4 up to the offset in byte 2, then detailed timings
// from that offset on. An offset of 4 means there are no data blocks, and 0 means there is neither
// kind of data.
void State::parseCta(const uint8_t* x)
{
    print("  Revision: %u\n", x[1]);
    unsigned d = x[2];
    if (d != 0 && (d < 4 || d > 127)) {
        fail("Invalid detailed timing descriptor start offset %u.\n", d);
        return;
    }
    if (d == 0)
        return;
    // Data blocks: every length stays inside [4, d).
    for (unsigned i = 4; i < d;) {
        unsigned len = x[i] & 0x1f;
        unsigned tag = x[i] >> 5;
        // An overrun ends the walk, because without a trustworthy length the next header cannot be
        // located. The detailed timings after the collection are still read.
        if (i + 1 + len > d) {
            fail("Data Block at offset %u overruns the data block collection (length %u).\n", i, len);
            break;
        }
        parseCtaDataBlock(x + i + 1, len, tag);
        i += 1 + len;
    }
    unsigned nativeDtds = x[3] & 0x0f;
    unsigned dtdIndex = 0;
    // The last byte of the block is its checksum, so descriptors must end by byte 126. With d = 4
    // there is room for six.
    for (unsigned o = d; o + 18 <= 127; o += 18) {
        Timings t;
        // A zero clock means that the rest is padding.
        if (!detailedTiming(x + o, t))
            break;
        dtds.push_back(t);
        // Byte 3 gives the number of native timings, and these are the first ones in the list.
        if (dtdIndex++ < nativeDtds)
            ctaNative.push_back(t);
    }
}

// Walks the data blocks of one DisplayID section. limit is the number of bytes available from x,
// which has to hold the four-byte header, the payload and the checksum of the section.
void State::parseDisplayId(const uint8_t* x, bool, unsigned limit)
{
    // x points at the section header: version, payload bytes, product type, extension count.
    unsigned payload = x[1];
    if (4 + payload + 1 > limit) {
        fail("DisplayID section length %u exceeds the block.\n", payload);
        return;
    }
    unsigned end = 4 + payload;
    // Each data block has a header of three bytes (tag, revision, length); the loop condition
    // makes sure that all three can be read.
    for (unsigned i = 4; i + 3 <= end;) {
        unsigned tag = x[i], len = x[i + 2];
        // A zero tag with zero length is the filler after the last data block.
        if (tag == 0 && len == 0)
            break;
        if (i + 3 + len > end) {
            fail("DisplayID data block length %u exceeds the section.\n", len);
            break;
        }
        const uint8_t* p = x + i + 3;
        if (tag == 0x03 || tag == 0x22) {
            dataBlock = tag == 0x03 ? "Video Timing Modes Type 1 - Detailed Timings Data Block"
                                    : "Video Timing Modes Type 7 - Detailed Timings Data Block";
            for (unsigned k = 0; k + 20 <= len; k += 20) {
                const uint8_t* d = p + k;
                Timings t;
                unsigned clk = (d[0] | (d[1] << 8) | (d[2] << 16)) + 1;
                // Type 1 counts the clock in units of 10 kHz and type 7 in units of 1 kHz; both
                // store it minus one.
                t.pixelClockKHz = tag == 0x03 ? clk * 10 : clk;
                t.interlaced = d[3] & 0x10;
                t.hActive = u16(d + 4) + 1;
                unsigned hblank = u16(d + 6) + 1;
                t.hFrontPorch = int32_t((u16(d + 8) & 0x7fff) + 1);
                t.hSyncPositive = d[9] & 0x80;
                t.hSync = u16(d + 10) + 1;
                t.hBackPorch = int32_t(hblank) - t.hFrontPorch - int32_t(t.hSync);
                t.vActive = u16(d + 12) + 1;
                unsigned vblank = u16(d + 14) + 1;
                t.vFrontPorch = (u16(d + 16) & 0x7fff) + 1;
                t.vSyncPositive = d[17] & 0x80;
                t.vSync = u16(d + 18) + 1;
                t.vBackPorch = int32_t(vblank) - int32_t(t.vFrontPorch) - int32_t(t.vSync);
                setRatio(t);
                dispidTimings.push_back(t);
                // Bit 7 marks a preferred timing, which goes into both lists.
                if (d[3] & 0x80)
                    dispidPreferred.push_back(t);
            }
        } else if (tag == 0x26 && len >= 9) {
            dataBlock = "Display Interface Features Data Block";
            addInterfaceColours(p, len);
        } else if ((tag == 0x01 || tag == 0x21) && len >= 8) {
            dataBlock = "Display Parameters Data Block";
            // Native pixel counts as stored; unlike the timing fields they are not offset by one.
            dispidNativeW = u16(p + 4);
            dispidNativeH = u16(p + 6);
        }
        dataBlock.clear();
        i += 3 + len;
    }
}

void State::addFormulaTimings(const uint8_t* d, unsigned len, unsigned size, std::vector<Timings>& out)
{
    // Each descriptor names a formula and the size and rate it is applied to: bits 0-2 the
    // formula (CVT, reduced blanking 1 to 3), bit 4 the 160-pixel blank of version 3, bit 7
    // YCbCr 4:2:0 only; descriptors of 7 bytes or more carry two more rate bits.
    for (unsigned k = 0; k + size <= len; k += size) {
        const uint8_t* x = d + k;
        unsigned formula = x[0] & 7;
        unsigned w = u16(x + 1) + 1u, h = u16(x + 3) + 1u;
        unsigned rate = x[5] + 1u;
        // Two extra bits extend the rate beyond 256 Hz: bytes 103 and 1 give 104 + 256 = 360 Hz.
        if (size >= 7)
            rate += unsigned(x[6] & 3) << 8;
        if (formula > 3) {
            fail("Descriptor %u uses the reserved timing formula %u.\n", k / size + 1, formula);
            continue;
        }
        // Sizes above the limit are dropped without a message.
        if (w > modeset::kMaxOvtDimension || h > modeset::kMaxOvtDimension)
            continue;
        Timings t = calcCvt(w, h, rate, formula, formula == 3 && (x[0] & 0x10));
        if (t.hActive == 0)
            continue;
        t.ycbcr420Only = x[0] & 0x80;
        out.push_back(t);
    }
}

void State::addInterfaceColours(const uint8_t* p, unsigned len)
{
    // The fixed combinations: sRGB, BT.601, BT.709/BT.1886, Adobe RGB, DCI-P3, BT.2020 with
    // traditional gamma, and BT.2020 with the perceptual quantiser.
    const uint8_t c = p[6];
    // Flags are only ever switched on, so several blocks add up. 0x2f covers the combinations with
    // conventional gamma except DCI-P3, which has its own bit.
    if (c & 0x2f)
        sdr = true;
    if (c & 0x01)
        srgb = true;
    if (c & 0x10)
        dciP3 = true;
    if (c & 0x60)
        bt2020 = true;
    if (c & 0x40)
        pq = true;
    // Further combinations, one byte each: colour space in the high nibble, transfer function in
    // the low one.
    const unsigned extra = p[8] & 7;
    // Bounded by the announced count and by the payload length, whichever ends first.
    for (unsigned i = 0; i < extra && 9 + i < len; ++i) {
        const unsigned space = p[9 + i] >> 4, eotf = p[9 + i] & 15;
        if (space == 1)
            srgb = true;
        else if (space == 5)
            dciP3 = true;
        else if (space == 6)
            bt2020 = true;
        if (eotf >= 1 && eotf <= 6)
            sdr = true;
        else if (eotf == 8)
            pq = true;
        else if (eotf == 9)
            hlg = true;
    }
}

// Dispatches one extension block on its tag byte. The heading prints blockNr and not blockIndex,
// so blockNr has to be set before the call.
void State::parseExtension(unsigned blockIndex)
{
    const uint8_t* x = edid + 128 * blockIndex;
    switch (x[0]) {
    case 0x02:
        block = "CTA-861 Extension Block";
        print("Block %u, %s:\n", blockNr, block.c_str());
        parseCta(x);
        break;
    case 0x70:
        block = "DisplayID Extension Block";
        print("Block %u, %s:\n", blockNr, block.c_str());
        // Skips the extension tag. Of the remaining 127 bytes the last is the checksum of the
        // block itself, which leaves 126 for the section.
        parseDisplayId(x + 1, false, 126);
        break;
    default:
        block = "Unknown Extension Block";
        print("Block %u, %s (0x%02x)\n", blockNr, block.c_str(), x[0]);
        break;
    }
}

// Resolves a short video reference: 1 to 127 and 193 upwards are VICs, 129 to 144 index the
// detailed timings and 145 to 160 the DisplayID timings inside CTA blocks. SVR 130 is thus the
// second detailed timing. Other codes, and indexes past the end of a list, return false.
bool State::svrTiming(uint8_t svr, Timings& t) const
{
    if ((svr >= 1 && svr <= 127) || svr >= 193)
        return vicTiming(svr, t);
    if (svr >= 129 && svr <= 144) {
        unsigned n = svr - 129;
        if (n < dtds.size()) {
            t = dtds[n];
            return true;
        }
        return false;
    }
    if (svr >= 145 && svr <= 160) {
        unsigned n = svr - 145;
        if (n < dispidInCta.size()) {
            t = dispidInCta[n];
            return true;
        }
    }
    return false;
}

// Run once, after every block is parsed: the references index lists that are still growing before
// that, and a second run would append the results again.
void State::resolveCtaSvrs()
{
    for (uint8_t svr : vfpdbSvrs) {
        Timings t;
        if (svrTiming(svr, t))
            vfpdb.push_back(t);
        else
            fail("Video Format Preference Data Block: unresolved SVR %u.\n", svr);
    }
    for (uint8_t svr : nvrdbSvrs) {
        Timings t;
        if (svrTiming(svr, t))
            nvrdb.push_back(t);
        else
            fail("Native Video Resolution Data Block: unresolved SVR %u.\n", svr);
    }
}

// Checks the checksum of every block as well as the version and the first descriptor of the base
// block. block and blockNr are set before the messages and reset afterwards, with 256 standing for
// no block.
void State::checkBase()
{
    block = "Base EDID";
    blockNr = 0;
    if (!checksumOk(edid))
        fail("Checksum mismatch.\n");
    if (version != 1)
        fail("EDID version %u.%u is not supported.\n", version, revision);
    if (!hasDtd0)
        fail("Missing preferred Detailed Timing Descriptor.\n");
    for (unsigned i = 1; i < numBlocks; ++i) {
        blockNr = i;
        if (!checksumOk(edid + 128 * i))
            fail("Checksum mismatch.\n");
    }
    block.clear();
    blockNr = 256;
}

void State::checkCta()
{
    for (unsigned i = 1; i < numBlocks; ++i) {
        const uint8_t* x = edid + 128 * i;
        if (x[0] != 0x02)
            continue;
        blockNr = i;
        block = "CTA-861 Extension Block";
        if (x[1] < 3)
            warn("CTA-861 revision %u is obsolete.\n", x[1]);
    }
    block.clear();
    blockNr = 256;
}

void State::checkDisplayId()
{
    for (unsigned i = 1; i < numBlocks; ++i) {
        const uint8_t* x = edid + 128 * i;
        if (x[0] != 0x70)
            continue;
        blockNr = i;
        block = "DisplayID Extension Block";
        unsigned payload = x[2];
        // The section may hold at most 121 payload bytes, the same bound that parseDisplayId
        // applies. A longer one is not summed here, as its checksum would fall outside the
        // section.
        if (5 + payload + 1 <= 127) {
            unsigned sum = 0;
            // Adds the header, payload and checksum of the section, leaving out the extension tag
            // in byte 0 and the block checksum in byte 127.
            for (unsigned k = 1; k <= 5 + payload; ++k)
                sum += x[k];
            if (sum & 0xff)
                fail("DisplayID checksum mismatch.\n");
        }
    }
    block.clear();
    blockNr = 256;
}

// CVT 1.2 / 2.0 formulas.
Timings calcCvt(unsigned w, unsigned h, double rate, unsigned rb, bool alt)
{
    Timings t;
    // Unusable input returns a default Timings. Writing the test as !(rate > 0) rejects NaN as
    // well.
    if (!(rate > 0) || w == 0 || h == 0 || rb > 3)
        return t;
    // Reduced blanking v2 has no character cell; the others compute on whole cells but report the
    // requested width.
    const unsigned H = rb == 2 ? w : w / 8 * 8;
    const unsigned V = h;
    // The 1000/1001 variant keeps the blanking of the nominal rate and only slows the clock.
    const double clockRate = rb == 2 && alt ? rate * 1000.0 / 1001.0 : rate;
    unsigned vsync;
    if (rb >= 2)
        vsync = 8;
    else if (w * 3 == h * 4)
        vsync = 4;
    else if (w * 9 == h * 16)
        vsync = 5;
    else if (w * 10 == h * 16)
        vsync = 6;
    else if (w * 4 == h * 5 || w * 9 == h * 15)
        vsync = 7;
    else
        vsync = 10;
    unsigned htotal, vtotal, hfp, hs, hbp, vfp, vbp;
    double mhz;
    if (rb == 0) {
        // Estimated line period in microseconds: the frame time less 550 us for sync and back
        // porch, spread over the active lines and 3 lines of front porch. For 1920x1080 at 60 Hz
        // it is 14.88, so sync and back porch take 37 lines and vtotal is 1120.
        double hpe = (1e6 / rate - 550.0) / (V + 3);
        unsigned vsbp = unsigned(std::floor(550.0 / hpe)) + 1;
        if (vsbp < vsync + 7)
            vsbp = vsync + 7;
        vfp = 3;
        vbp = vsbp - vsync;
        vtotal = V + vsbp + 3;
        double duty = 30.0 - 300.0 * hpe / 1000.0;
        // The blanking share of a line never falls below 20 percent.
        if (duty < 20)
            duty = 20;
        // Rounded down to 16 pixels, so that each half is still a whole number of 8-pixel cells.
        // The example gives 656 and a line of 2576 pixels.
        unsigned hblank = unsigned(std::floor(H * duty / (100.0 - duty) / 16.0)) * 16;
        htotal = H + hblank;
        // Rounding down to steps of 0.25 MHz leaves the real refresh slightly under the request:
        // 173.0 MHz yields about 59.96 Hz.
        mhz = 0.25 * std::floor(htotal / hpe / 0.25);
        hs = unsigned(std::floor(0.08 * htotal / 8.0)) * 8;
        hbp = hblank / 2;
        hfp = hblank - hs - hbp;
        t.hSyncPositive = false;
        t.vSyncPositive = true;
    } else {
        double hpe = (1e6 / rate - 460.0) / V;
        unsigned hblank;
        if (rb == 1) {
            // At least 460 us of vertical blanking, and never fewer lines than front porch, sync
            // and a back porch of 7 need. 1920x1080 at 60 Hz takes 31 lines, which makes 2080 x
            // 1111 in total and 138.5 MHz.
            unsigned vbi = unsigned(std::floor(460.0 / hpe)) + 1;
            if (vbi < 3 + vsync + 7)
                vbi = 3 + vsync + 7;
            vfp = 3;
            vbp = vbi - 3 - vsync;
            hblank = 160;
            hs = 32;
            hfp = 48;
            vtotal = V + vbi;
            htotal = H + hblank;
            mhz = 0.25 * std::floor(rate * vtotal * htotal / 1e6 / 0.25);
        } else if (rb == 2) {
            unsigned vbi = unsigned(std::floor(460.0 / hpe)) + 1;
            if (vbi < 1 + 8 + 6)
                vbi = 15;
            vbp = 6;
            // Sync and back porch are fixed here, so additional blanking lines go to the front
            // porch. The 31 lines of the example split into 17, 8 and 6.
            vfp = vbi - vsync - vbp;
            hblank = 80;
            hs = 32;
            hfp = 8;
            vtotal = V + vbi;
            htotal = H + hblank;
            // The finer step of 0.001 MHz gives 133.320 MHz for 2000 x 1111 at 60 Hz, or 133.186
            // MHz for the 1000/1001 variant.
            mhz = 0.001 * std::floor(clockRate * vtotal * htotal / 1e6 / 0.001);
        } else {
            unsigned vbi = unsigned(std::ceil(460.0 / hpe));
            if (vbi < 1 + 8 + 6)
                vbi = 15;
            vbp = 6;
            vfp = vbi - vsync - vbp;
            // For version 3, alt selects the wider horizontal blanking; for version 2 it means the
            // slower clock.
            hblank = alt ? 160 : 80;
            hs = 32;
            hfp = 8;
            vtotal = V + vbi;
            htotal = H + hblank;
            // Rounded up, unlike the other versions, so the refresh does not fall below the
            // request: 133.32 becomes 133.5 MHz.
            mhz = 0.25 * std::ceil(rate * vtotal * htotal / 1e6 / 0.25);
        }
        hbp = hblank - hfp - hs;
        t.hSyncPositive = true;
        t.vSyncPositive = false;
    }
    (void)htotal;
    t.hActive = w;
    t.vActive = V;
    // Rounds to the nearest kHz, because truncation could lose one to floating-point error.
    t.pixelClockKHz = unsigned(std::llround(mhz * 1000.0));
    t.hFrontPorch = int32_t(hfp);
    t.hSync = hs;
    t.hBackPorch = int32_t(hbp);
    t.vFrontPorch = vfp;
    t.vSync = vsync;
    t.vBackPorch = int32_t(vbp);
    setRatio(t);
    return t;
}

// VESA GTF with the vertical refresh as input.
Timings calcGtf(unsigned w, unsigned h, double rate, double C, double M, double K, double J, bool secondary)
{
    Timings t;
    if (!(rate > 0) || w == 0 || h == 0)
        return t;
    // Scales the curve parameters. The defaults 40, 600, 128 and 20 become an offset of 30 and a
    // gradient of 300.
    const double Cp = (C - J) * K / 256.0 + J;
    const double Mp = K / 256.0 * M;
    const unsigned H = unsigned(std::llround(w / 8.0)) * 8;
    const unsigned V = h;
    // First estimate of the line period, with 550 us for sync and back porch and one line of front
    // porch. 1024x768 at 60 Hz gives 20.96 us, hence 26 lines and a vtotal of 795.
    double hpe = (1.0 / rate - 550e-6) / (V + 1) * 1e6;
    unsigned vsbp = unsigned(std::llround(550.0 / hpe));
    unsigned vtotal = V + vsbp + 1;
    double vfre = 1e6 / hpe / vtotal;
    // Rounding to whole lines shifted the refresh; this corrects the period so that vtotal lines
    // last exactly one frame at the requested rate.
    double hperiod = hpe / (rate / vfre);
    double duty = Cp - Mp * hperiod / 1000.0;
    // The example has a duty of 23.7 percent, so 320 pixels of blanking, a line of 1344 pixels and
    // a clock of about 64.11 MHz.
    long hblank = std::lround(H * duty / (100.0 - duty) / 16.0) * 16;
    if (hblank < 0)
        hblank = 0;
    unsigned htotal = H + unsigned(hblank);
    double mhz = htotal / hperiod;
    unsigned hs = unsigned(std::llround(0.08 * htotal / 8.0)) * 8;
    t.hActive = H;
    t.vActive = V;
    t.pixelClockKHz = unsigned(std::llround(mhz * 1000.0));
    t.hFrontPorch = int32_t(hblank / 2) - int32_t(hs);
    t.hSync = hs;
    t.hBackPorch = int32_t(hblank / 2);
    t.vFrontPorch = 1;
    t.vSync = 3;
    t.vBackPorch = int32_t(vsbp) - 3;
    // The polarities tell the curves apart: the default curve has negative horizontal and positive
    // vertical sync, the secondary curve the reverse.
    t.hSyncPositive = secondary;
    t.vSyncPositive = !secondary;
    return t;
}

} // namespace EDID::kit

namespace EDID::kit {

namespace {

// Rates that share one pixel clock with the highest rate of their group; the others stand alone.
unsigned ovtGroupRate(unsigned rate)
{
    switch (rate) {
    case 24:
    case 25:
    case 30:
        return 30;
    case 48:
    case 50:
    case 60:
        return 60;
    case 100:
    case 120:
        return 120;
    case 200:
    case 240:
        return 240;
    default:
        return rate;
    }
}

} // namespace

constexpr uint64_t kOvtOneChunkHz = 588000000;

// Computes an OVT timing in whole numbers where it can. The line length and clock are chosen for
// the fastest rate of the group, and slower rates only get more lines. 1920x1080 at 60 Hz gives
// 2080 x 1120 at 139776 kHz; at 50 Hz the same clock and line length give 1344 lines.
Timings calcOvt(unsigned w, unsigned h, unsigned rate)
{
    Timings t;
    if (rate == 0 || w == 0 || h == 0 || w > modeset::kMaxOvtDimension || h > modeset::kMaxOvtDimension ||
        rate > modeset::kMaxOvtRate)
        return t;
    const uint64_t maxRate = ovtGroupRate(rate);
    // Every rate of the group must get a whole number of lines from the same clock and line length.
    uint64_t vGranularity = 1;
    for (unsigned member : {24u, 25u, 30u, 48u, 50u, 60u, 100u, 120u, 200u, 240u, rate}) {
        if (ovtGroupRate(member) != maxRate)
            continue;
        // The 60 Hz group needs multiples of 4 for 48 Hz and of 5 for 50 Hz, hence 20; the 31
        // blanking lines of the example raise the total from 1111 to 1120. A rate that stands
        // alone needs no rounding.
        uint64_t g = member / std::gcd(maxRate, uint64_t(member));
        vGranularity = std::lcm(vGranularity, g);
    }
    // At least 460 us of vertical blanking.
    const double maxActiveUs = 1e6 / double(maxRate) - 460.0;
    const double minLineUs = maxActiveUs / h;
    const uint64_t minVBlank = uint64_t(std::ceil(460.0 / minLineUs));
    uint64_t minVTotal = h + minVBlank;
    if (minVTotal % vGranularity)
        minVTotal += vGranularity - minVTotal % vGranularity;
    // Room for the audio packets of the slowest line, 32 pixels each plus 32 of overhead.
    const uint64_t lineRate = maxRate * minVTotal;
    // Rounded up: 67200 lines per second need 3 packets, so the blanking is 32 + 96 = 128 pixels.
    const uint64_t packets = (195000 + lineRate - 1) / lineRate;
    uint64_t hBlank = 32 + 32 * packets;
    // Above the rate one link chunk carries (588 MHz at the smallest totals), the blanking is doubled.
    if (maxRate * (w + std::max<uint64_t>(80, hBlank)) * minVTotal > kOvtOneChunkHz)
        hBlank *= 2;
    hBlank = std::max<uint64_t>(80, hBlank);
    uint64_t minHTotal = w + hBlank;
    minHTotal = (minHTotal + 7) / 8 * 8;
    // The clock is a whole number of kHz: the smallest frame area that gives one.
    const uint64_t areaGranularity = 1000 / std::gcd(uint64_t(1000), maxRate);
    uint64_t bestH = 0, bestV = 0;
    // Tries taller frames for a smaller area, and ends once even the shortest line cannot beat the
    // best area. In the example 2048 x 1120 is not a multiple of 50, so the line grows to 2080;
    // the next height, 1140, already exceeds that area at 2048.
    for (uint64_t v = minVTotal; bestH == 0 || minHTotal * v < bestH * bestV; v += vGranularity) {
        uint64_t hh = minHTotal;
        // areaGranularity divides 1000, so 125 steps of 8 always reach a multiple.
        while ((hh * v) % areaGranularity)
            hh += 8;
        if (bestH == 0 || hh * v < bestH * bestV) {
            bestH = hh;
            bestV = v;
        }
    }
    const uint64_t clockHz = maxRate * bestH * bestV;
    // Divides exactly, because bestV is a multiple of the group's granularity.
    const uint64_t vTotal = clockHz / (uint64_t(rate) * bestH);
    const uint64_t lineHz = clockHz / bestH;
    // The sync starts at least 400 us before the active lines; the back porch may come out negative.
    const int64_t syncAndBack = int64_t((400 * lineHz + 999999) / 1000000);
    t.hActive = w;
    t.vActive = h;
    t.pixelClockKHz = uint32_t(clockHz / 1000);
    t.hSync = 32;
    t.hBackPorch = 32;
    // Horizontal sync and back porch are fixed at 32 each, and the front porch takes the rest:
    // 2080 - 1920 - 64 = 96.
    t.hFrontPorch = int32_t(bestH - w - 64);
    t.hSyncPositive = true;
    t.vSync = 8;
    t.vBackPorch = int32_t(syncAndBack - 8);
    t.vFrontPorch = uint32_t(int64_t(vTotal - h) - syncAndBack);
    t.vSyncPositive = true;
    setRatio(t);
    return t;
}

} // namespace EDID::kit
