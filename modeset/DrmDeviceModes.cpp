// Mode choice of modeset::DrmDevice: an output's request turned into a DRM mode from its modeline,
// the EDID, the video-mode database or a timing formula; the CVT cross-check formula.
#include "modeset/DrmDevice.h"

#include "modeset/VidMode.h"

#include <cmath>
#include <cstring>

namespace modeset {

namespace {

// One log line per mode: name, clock in kHz, the horizontal and vertical positions, the whole
// refresh rate and the flags in hex, so chosen and rejected modes can be compared by eye.
std::string modeText(const drmModeModeInfo& m)
{
    return flog::strfmt("%s %u %u %u %u %u %u %u %u %u %u 0x%x", m.name, m.clock, m.hdisplay, m.hsync_start, m.hsync_end,
                        m.htotal, m.vdisplay, m.vsync_start, m.vsync_end, m.vtotal, m.vrefresh, m.flags);
}

// Halves away from zero.
long roundAway(double v)
{
    return std::lround(v);
}

// Turns porch and sync widths into the running positions DRM wants, each edge being the previous
// one plus the next width. For 1920 active pixels, front porch 88, sync 44, back porch 148 and no
// border, the horizontal values are 2008, 2052 and 2200.
void mode_from_timings(drmModeModeInfo& mode, const EDID::Timings& t)
{
    memset(&mode, 0, sizeof mode);
    mode.clock = t.pixelClockKHz;
    // The sums are made in 64 bits and narrowed only when stored. The border counts twice, once
    // before the sync and once after it, because it lies on both sides of the picture.
    const int64_t hsyncStart = int64_t(t.hActive) + t.hFrontPorch + t.hBorder;
    const int64_t hsyncEnd = hsyncStart + t.hSync;
    const int64_t htotal = hsyncEnd + t.hBackPorch + t.hBorder;
    const int64_t vsyncStart = int64_t(t.vActive) + t.vFrontPorch + t.vBorder;
    const int64_t vsyncEnd = vsyncStart + t.vSync;
    int64_t vtotal = vsyncEnd + t.vBackPorch + t.vBorder;
    // An interlaced total gets one line more unless the timing asks for an even total.
    if (t.interlaced && !t.evenVTotal)
        vtotal += 1;
    mode.hdisplay = uint16_t(t.hActive);
    mode.hsync_start = uint16_t(hsyncStart);
    mode.hsync_end = uint16_t(hsyncEnd);
    mode.htotal = uint16_t(htotal);
    mode.hskew = 0;
    mode.vdisplay = uint16_t(t.vActive);
    mode.vsync_start = uint16_t(vsyncStart);
    mode.vsync_end = uint16_t(vsyncEnd);
    mode.vtotal = uint16_t(vtotal);
    mode.vscan = 0;
    mode.vrefresh = uint32_t(roundAway(t.refreshRate()));
    mode.flags = (t.hSyncPositive ? DRM_MODE_FLAG_PHSYNC : DRM_MODE_FLAG_NHSYNC) |
                 (t.vSyncPositive ? DRM_MODE_FLAG_PVSYNC : DRM_MODE_FLAG_NVSYNC);
    if (t.interlaced)
        mode.flags |= DRM_MODE_FLAG_INTERLACE;
    // Any other ratio leaves the aspect bits clear, so the mode states no picture aspect.
    if (t.hRatio == 4 && t.vRatio == 3)
        mode.flags |= DRM_MODE_FLAG_PIC_AR_4_3;
    else if (t.hRatio == 16 && t.vRatio == 9)
        mode.flags |= DRM_MODE_FLAG_PIC_AR_16_9;
    else if (t.hRatio == 64 && t.vRatio == 27)
        mode.flags |= DRM_MODE_FLAG_PIC_AR_64_27;
    else if (t.hRatio == 256 && t.vRatio == 135)
        mode.flags |= DRM_MODE_FLAG_PIC_AR_256_135;
    mode.type = DRM_MODE_TYPE_USERDEF;
    snprintf(mode.name, sizeof mode.name, "%ux%u@%u%c", unsigned(mode.hdisplay), unsigned(mode.vdisplay),
             unsigned(mode.vrefresh), t.interlaced ? 'i' : 'p');
}

// Compares timings, rate and flags only. The name must stay out: the two sources being compared
// write it differently, 1920x1080@60p against 1920x1080, so no pair would ever match.
bool sameMode(const drmModeModeInfo& a, const drmModeModeInfo& b)
{
    return a.clock == b.clock && a.hdisplay == b.hdisplay && a.hsync_start == b.hsync_start &&
           a.hsync_end == b.hsync_end && a.htotal == b.htotal && a.vdisplay == b.vdisplay &&
           a.vsync_start == b.vsync_start && a.vsync_end == b.vsync_end && a.vtotal == b.vtotal &&
           a.vrefresh == b.vrefresh && a.flags == b.flags;
}

} // namespace

// Derives everything from the line period L in microseconds: the blanking lines B come from a
// minimum blanking time, the total T from B, and the clock from the line length and L. Reduced
// 1920x1080 at 60 Hz gives L about 15.006, B 31, T 1111, htotal 2080 and a clock of 138500 kHz.
void calc_cvt_mode(drmModeModeInfo& mode, unsigned w, unsigned h, float refresh, bool reduced, uint32_t flags)
{
    memset(&mode, 0, sizeof mode);
    // The vertical period in microseconds. A rate of zero or NaN is taken as 60 Hz, which also
    // keeps zero out of the division.
    const double P = (refresh == 0 || std::isnan(refresh)) ? 16666.666666666668 : 1000000.0 / refresh;
    const bool interlaced = flags & DRM_MODE_FLAG_INTERLACE;
    const unsigned V = interlaced ? h / 2 : h;
    const float I = interlaced ? 0.5f : 0.0f;
    uint32_t A = flags & DRM_MODE_FLAG_PIC_AR_MASK;
    // Height of the vertical sync in lines; CVT encodes the aspect ratio in it. A 4:3 or 16:9 flag
    // decides at once, otherwise the size must match a ratio exactly, and the remainder tests stop
    // integer division from faking a match. 1920x1080 gives 5, 1280x1024 gives 7, an unlisted
    // shape 10.
    unsigned S = 0;
    if (A == DRM_MODE_FLAG_PIC_AR_4_3) {
        S = 4;
    } else if (A == DRM_MODE_FLAG_PIC_AR_16_9) {
        S = 5;
    } else {
        // A 4:3 or 16:9 size recognised here also sets the aspect flag, but only when the caller
        // gave none.
        if (A == DRM_MODE_FLAG_PIC_AR_NONE && h % 3 == 0 && w == 4 * h / 3) {
            S = 4;
            A = DRM_MODE_FLAG_PIC_AR_4_3;
        } else if (A == DRM_MODE_FLAG_PIC_AR_NONE && h % 9 == 0 && w == 16 * h / 9) {
            S = 5;
            A = DRM_MODE_FLAG_PIC_AR_16_9;
        } else if (h % 10 == 0 && w == 16 * h / 10) {
            S = 6;
        } else if (h % 4 == 0 && w == 5 * h / 4) {
            S = 7;
        } else if (h % 9 == 0 && w == 15 * h / 9) {
            S = 7;
        } else {
            S = 10;
        }
    }
    // The width drops to a multiple of 8, the CVT character cell: 1366 becomes 1360.
    const unsigned H = w & ~7u;
    float L;
    int T;
    int htotal, hsyncStart, hsyncEnd;
    if (reduced) {
        // The picture lines share what is left of the period after 460 microseconds of blanking.
        L = float(P - 460) / float(V);
        int B = int(460 / L + 1);
        // Keeps enough lines for the sync and both porches: with S at 5, a B of 13 or less becomes
        // 14.
        if (B <= int(S) + 8)
            B = int(S) + 9;
        T = int(float(V) + I + float(B));
        // Reduced blanking is a fixed 160 pixels with a 32 pixel sync ending at its middle: a
        // width of 1920 gives 1968, 2000 and 2080.
        htotal = int(H + 160.0);
        hsyncEnd = int(H + 80.0);
        hsyncStart = hsyncEnd - 32;
    } else {
        // Here L also spans the three front porch lines, and 550 microseconds are kept for sync
        // and back porch. 1920x1080 at 60 Hz gives L about 14.88, B 37 and T 1120.
        L = float(P - 550) / (float(V + 3) + I);
        int B = int(550.0 / L);
        if (int(S) + 1 >= B)
            B = int(S) + 3;
        else
            B = B + 1;
        T = int(float(V + unsigned(B)) + (I + 3));
        // Horizontal blanking as a percentage of the whole line, at least 20. In the same example
        // D is about 25.5 and K is 658, cut to 656 so that its half stays a multiple of 8; htotal
        // is then 2576.
        const float D = float(std::max(30 - (L * 300) * 0.001, 20.0));
        int K = int(double(float(H) * D) / (100 - D));
        K = K - (K % 16);
        htotal = int(H) + K;
        hsyncEnd = int(H) + K / 2;
        // The sync takes about 8% of the line and starts on a multiple of 8: 2248 - 206 = 2042,
        // rounded down to 2040, plus 8 gives 2048. The negative branch rounds downward too, where
        // plain division would round towards zero.
        const int start = hsyncEnd - htotal * 8 / 100;
        hsyncStart = (start >= 0 ? start / 8 * 8 : -((-start + 7) / 8 * 8)) + 8;
    }
    mode.hdisplay = uint16_t(H);
    mode.hsync_start = uint16_t(hsyncStart);
    mode.hsync_end = uint16_t(hsyncEnd);
    mode.htotal = uint16_t(htotal);
    mode.vdisplay = uint16_t(h);
    mode.vsync_start = uint16_t(h + 3);
    mode.vsync_end = uint16_t(h + 3 + S);
    mode.vtotal = uint16_t(interlaced ? 2 * T : T);
    // The clock is in kHz and steps down to a multiple of 250: 138609 becomes 138500.
    int clock = int(float(htotal * 1000) / L);
    clock -= clock % 250;
    mode.clock = uint32_t(clock);
    // The sync polarities tell the two kinds apart: reduced is positive horizontal and negative
    // vertical, normal the reverse.
    mode.flags = A | (reduced ? DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_NVSYNC : DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC) |
                 (interlaced ? DRM_MODE_FLAG_INTERLACE : 0);
    mode.type = DRM_MODE_TYPE_USERDEF;
    snprintf(mode.name, sizeof mode.name, "%ux%u", H, h);
    // Taken from the finished mode, so clock, totals and flags must be set first. The lowered
    // clock makes the reduced example run at about 59.93 Hz, stored as 60.
    mode.vrefresh = uint32_t(roundAway(get_mode_vrefresh(mode)));
    mode.hskew = 0;
    mode.vscan = 0;
}

// A modeline beats the parameters, and an empty result leaves the choice to autodetection.
// Standard exceptions from parsing or blob creation end in the catch at the bottom, so a bad
// request is logged and does not reach the caller.
DrmDevice::ModeBlob DrmDevice::createModeBlob(bool edidValid, const EDID::Decoder* decoder,
                                              const OutputModeRequest& request)
{
    flog::Logger& log = *m_pLogger;
    try {
        drmModeModeInfo mode;
        memset(&mode, 0, sizeof mode);
        if (!request.modeline.empty()) {
            parse_modeline(mode, request.modeline);
            return createBlob(mode);
        }
        if (!request.params)
            return {};
        const ScanParams& p = *request.params;
        ScanParams::Timings t = p.timings;
        const unsigned w = p.width, h = p.height;
        const double r = p.vrefresh;
        const bool edid = edidValid && decoder;

        // A native request has no fallback: without a usable EDID timing it ends here and never
        // reaches the database or a formula.
        if (t == ScanParams::Native) {
            if (edid) {
                EDID::Timings native = decoder->getNativeTimings();
                if (native.hActive != 0 && native.vActive != 0) {
                    mode_from_timings(mode, native);
                    log.log(flog::Info, "Using native modeline: " + modeText(mode));
                    return createBlob(mode);
                }
            }
            log.log(flog::Error, "Could not determine a native mode.");
            return {};
        }

        // A database that cannot be read counts as no match (its load has logged the failure), so
        // the EDID and the formulas still serve the request; it is tried once per call.
        bool dbUnreadable = false;
        auto searchDb = [&](drmModeModeInfo& m) {
            if (dbUnreadable)
                return false;
            try {
                // Only a system_error marks the database unreadable; other standard exceptions go
                // to the outer catch and end the request.
                return get_from_modedb(m, p, log);
            } catch (const std::system_error&) {
                dbUnreadable = true;
                return false;
            }
        };

        if (t == ScanParams::Standard) {
            if (searchDb(mode))
                return createBlob(mode);
            log.log(flog::Info, "No matching mode for %ux%u@%g in DB, switching to auto.", w, h, r);
        }
        // A Standard request without a match continues as Auto: EDID first, then the database
        // again, then a formula.
        if (t == ScanParams::Auto || t == ScanParams::Standard) {
            if (edid) {
                bool found = false;
                EDID::Timings best;
                double bestRate = 0;
                for (const auto& c : decoder->getSupportedTimings()) {
                    if (c.hActive != w || c.vActive != h)
                        continue;
                    const double rate = c.refreshRate();
                    // Both tests are needed. For a request of 60, 59.94 passes. For 59.6, 59.4
                    // fails because it rounds to 59, and 60.4 fails because it is 0.8 away
                    // although both round to 60.
                    if (roundAway(rate) != roundAway(r) || std::fabs(rate - r) > 0.5)
                        continue;
                    // On a tie the earlier timing stays, and getSupportedTimings puts the
                    // preferred ones first.
                    if (!found || std::fabs(rate - r) < std::fabs(bestRate - r)) {
                        best = c;
                        bestRate = rate;
                        found = true;
                    }
                }
                if (found) {
                    mode_from_timings(mode, best);
                    if (!p.ar.empty()) {
                        // A bad aspect string costs only the aspect bits here, including those
                        // taken from the EDID. In the formula path below the same exception
                        // rejects the whole request.
                        try {
                            parse_mode_ar(mode.flags, p.ar);
                        } catch (const std::exception&) {
                            log.log(flog::Warning, "Could not understand aspect ratio specified as '%s'", p.ar.c_str());
                            mode.flags &= ~DRM_MODE_FLAG_PIC_AR_MASK;
                        }
                    }
                    log.log(flog::Info, "Using preferred modeline: " + modeText(mode));
                    return createBlob(mode);
                }
            }
            if (searchDb(mode)) {
                log.log(flog::Info,
                        flog::strfmt("No preferred mode found for %ux%u@%g in EDID, using modeline from modedb: ", w,
                                     h, r) +
                            modeText(mode));
                return createBlob(mode);
            }
            const bool ovt = edid && decoder->supportsOVT();
            const bool cvt = edid && decoder->supportsCVT();
            const bool gtf = edid && decoder->supportsGTF();
            // Picks by pixel rate, then height. 3840x2160 at 120 is 995328000 pixels a second and
            // takes OVT if supported; at 60 it is 497664000 and takes CVT_R2 with CVT support.
            // Below 720 lines only GTF support yields a formula.
            if (double(uint32_t(w * h)) * r >= 650000000.0 && ovt)
                t = ScanParams::OVT;
            else if (h >= 1080 && cvt)
                t = ScanParams::CVT_R2;
            else if (h >= 720 && cvt)
                t = ScanParams::CVT_R;
            else if (gtf)
                t = h >= 1080 ? ScanParams::CVT_R2 : h >= 720 ? ScanParams::CVT_R : ScanParams::GTF;
            else {
                log.log(flog::Error,
                        "No preferred mode found for %ux%u@%g in EDID, and no parametric formula supported, reverting "
                        "to auto-detect.",
                        w, h, r);
                return {};
            }
            log.log(flog::Info, "No preferred mode found for %ux%u@%g in EDID, switching to %s.", w, h, r,
                    ScanParams::timingsFormulaName(t));
        }

        EDID::Timings timing;
        // An explicitly requested formula needs a decoder object but not a valid EDID.
        bool have = decoder != nullptr;
        if (have) {
            switch (t) {
            case ScanParams::GTF:
                timing = decoder->calcGTFMode(w, h, r);
                break;
            case ScanParams::CVT:
            case ScanParams::CVT_R:
            case ScanParams::CVT_R2:
            case ScanParams::CVT_R2N:
            case ScanParams::CVT_R3:
            case ScanParams::CVT_R3L:
                // The cast relies on both enums listing the CVT variants in the same order, with
                // plain CVT at offset 0.
                timing = decoder->calcCVTMode(w, h, r, EDID::ReducedBlanking(int(t) - int(ScanParams::CVT)));
                break;
            case ScanParams::OVT:
                timing = decoder->calcOVTMode(w, h, r);
                break;
            default:
                have = false;
                break;
            }
        }
        // A zero active size counts as no timing, just like a missing decoder or a value without a
        // formula.
        if (!have || timing.hActive == 0 || timing.vActive == 0) {
            log.log(flog::Error, "Could not determine a parametric timing for %ux%u@%g with %s", w, h, r,
                    ScanParams::timingsFormulaName(t));
            return {};
        }
        mode_from_timings(mode, timing);
        if (!p.scan.empty())
            parse_mode_scan(mode.flags, p.scan);
        if (!p.ar.empty())
            parse_mode_ar(mode.flags, p.ar);
        if (mode.flags & DRM_MODE_FLAG_INTERLACE)
            throw std::invalid_argument("interlaced mode not supported");
        if (mode.flags & DRM_MODE_FLAG_DBLSCAN)
            throw std::invalid_argument("double scan not supported");
        // A cross-check only: a difference is logged and the decoder's mode is still used. The
        // later reduced variants are skipped because calc_cvt_mode knows just these two.
        if (t == ScanParams::CVT || t == ScanParams::CVT_R) {
            drmModeModeInfo other;
            calc_cvt_mode(other, w, h, float(r), t == ScanParams::CVT_R,
                          mode.flags & (DRM_MODE_FLAG_INTERLACE | DRM_MODE_FLAG_DBLSCAN | DRM_MODE_FLAG_PIC_AR_MASK));
            if (!sameMode(mode, other)) {
                log.log(flog::Warning, "%s timings are different from previous formula !",
                        t == ScanParams::CVT_R ? "CVT-R" : "CVT");
                log.log(flog::Info, "Would have used modeline: " + modeText(other));
            }
        }
        log.log(flog::Info, std::string("Using ") + ScanParams::timingsFormulaName(t) + " modeline: " + modeText(mode));
        return createBlob(mode);
    } catch (const std::exception& e) {
        log.log(flog::Error, std::string("Could not understand required video mode, using autodetect instead: ") +
                                 e.what());
        return {};
    }
}

} // namespace modeset
