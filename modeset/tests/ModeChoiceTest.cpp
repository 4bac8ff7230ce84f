/*
 * Checks how a requested output mode becomes a kernel mode blob: from a modeline, a timing in the
 * display's EDID, the mode database or a timing formula, with an empty result leaving the choice
 * to autodetection. Tests feed patched EDIDs and a request through one helper to the device on a
 * fake card, then read both the blob and the log, because the log tells which source won. The CVT
 * formula is also checked on its own, against fixed numbers, libxcvt and, where installed, the cvt
 * program. The mode database is process-wide state, so the fixture points it at a missing file and
 * the tests avoid loading it.
 */
#include "modeset/DrmDevice.h"
#include "modeset/VidMode.h"
#include "modeset/tests/CardFixture.h"

#include <libxcvt/libxcvt.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

using modeset::OutputModeRequest;
using modeset::ScanParams;

namespace {

// Makes the 128 bytes of the base block add up to 0 modulo 256. If the first 127 add up to 0x1234,
// the low byte is 0x34 and the last byte becomes 0xcc. Needs at least 128 bytes and must run after
// the last change to the block; extension blocks are not touched.
void fixChecksum(std::vector<uint8_t>& e)
{
    unsigned s = 0;
    for (int i = 0; i < 127; ++i)
        s += e[i];
    e[127] = uint8_t(-s);
}

// A 1.4 desktop display whose range-limits descriptor declares CVT (so also OVT).
std::vector<uint8_t> cvtDisplay()
{
    auto e = CardFixture::edid("base-block-only");
    const uint8_t range[18] = {0, 0, 0, 0xfd, 0, 24, 120, 30, 160, 60, 0x04, 0x11, 0x50, 0xf0, 0, 0, 0, 0};
    bool placed = false;
    // The four 18-byte descriptors start at byte 54. The first is left alone, so the search covers
    // offsets 72, 90 and 108. Two leading zero bytes mark a descriptor that is not a timing. A
    // range-limits or dummy entry is replaced where found; failing that, the last slot is taken if
    // it holds no timing.
    for (int i = 1; i < 4 && !placed; ++i) {
        uint8_t* d = &e[54 + 18 * i];
        if (d[0] == 0 && d[1] == 0 && (d[3] == 0xfd || d[3] == 0x10 || i == 3)) {
            memcpy(d, range, 18);
            placed = true;
        }
    }
    fixChecksum(e);
    return e;
}

// An EDID 1.3 display with continuous frequencies and no CVT declaration: GTF only.
std::vector<uint8_t> gtfDisplay()
{
    auto e = CardFixture::edid("dvi-dual-link");
    e[24] |= 0x01;
    for (int i = 0; i < 4; ++i) {
        uint8_t* d = &e[54 + 18 * i];
        // Only range-limits entries are changed, and only in the byte that names the formula; the
        // limits themselves stay as the display gave them.
        if (d[0] == 0 && d[1] == 0 && d[3] == 0xfd)
            d[10] = 0x00;
    }
    fixChecksum(e);
    return e;
}

// A television listing 1920x1080 at 60 Hz (a CTA code) whose second detailed timing is changed to
// 59.94 Hz (148.35 MHz).
std::vector<uint8_t> tvWith5994()
{
    auto e = CardFixture::edid("hdr-pq-bt2020-deep-colour-hdmi");
    // Byte 72 opens the second descriptor (54 + 18), and a timing starts with its pixel clock in
    // units of 10 kHz, low byte first. 14835 is 0x39f3, so 0xf3 and then 0x39 are stored. Lowering
    // 148.5 MHz to 148.35 MHz with the same totals turns 60 Hz into about 59.94 Hz.
    e[72] = uint8_t(14835 & 0xff);
    e[73] = uint8_t(14835 >> 8);
    fixChecksum(e);
    return e;
}

// Builds a request with parameters and no modeline, as a modeline would take precedence. Empty
// scan and aspect texts mean that nothing was asked for.
OutputModeRequest request(ScanParams::Timings t, unsigned w, unsigned h, double r, const std::string& scan = "",
                          const std::string& ar = "")
{
    OutputModeRequest q;
    ScanParams p;
    p.timings = t;
    p.width = w;
    p.height = h;
    p.vrefresh = r;
    p.scan = scan;
    p.ar = ar;
    q.params = p;
    return q;
}

class ModeChoiceTest : public CardFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, and the device is opened only once the card has a
        // connector. choose() relies on that open device.
        CardFixture::SetUp();
        makeCard().addConnector({});
        openDevice();
        // The process-wide database is left unloaded: a load here would hide the failed-load cases
        // of the database's own tests when the whole binary runs in one process. Database matches
        // are the database tests' business; here an unreadable one counts as no match.
        modeset::set_vidmode_db_path(dir + "/missing.modes");
    }
    // Empty bytes skip the decoder and count as no valid EDID, the same as bytes it rejects. The
    // decoder is still passed on, with the flag telling whether it may be used. An empty result
    // means autodetection.
    modeset::DrmDevice::ModeBlob choose(const std::vector<uint8_t>& bytes, const OutputModeRequest& q)
    {
        EDID::Decoder d;
        bool valid = !bytes.empty() && d.init(std::vector<uint8_t>(bytes));
        return device->createModeBlob(valid, &d, q);
    }
    // Looks for a line that begins with the text, not one that merely contains it. The level is
    // not compared, so a line logged as an error matches too.
    bool infoStartsWith(const std::string& head) const
    {
        for (const auto& l : log.lines) {
            if (l.second.rfind(head, 0) == 0)
                return true;
        }
        return false;
    }
};

// One mode as the cvt program prints it. Both arrays hold display size, sync start, sync end and
// total, in that order.
struct Reference {
    double clockMHz = 0;
    int h[4] = {}, v[4] = {};
    bool hPositive = false, vPositive = false;
};

// Returns false when no Modeline line could be read. That is also how a missing program shows: the
// shell still starts, its complaint is discarded and its output is empty. The caller must use the
// result only after true.
bool runCvt(unsigned w, unsigned h, double r, bool reduced, Reference& out)
{
    std::ostringstream cmd;
    cmd << "cvt " << (reduced ? "-r " : "") << w << " " << h << " " << r << " 2>/dev/null";
    FILE* p = popen(cmd.str().c_str(), "r");
    if (!p)
        return false;
    char line[512];
    bool found = false;
    while (fgets(line, sizeof line, p)) {
        // The widths in the scan format are one less than these sizes, leaving room for the
        // terminating zero.
        char name[64], hs[16], vs[16];
        if (sscanf(line, "Modeline %63s %lf %d %d %d %d %d %d %d %d %15s %15s", name, &out.clockMHz, &out.h[0],
                   &out.h[1], &out.h[2], &out.h[3], &out.v[0], &out.v[1], &out.v[2], &out.v[3], hs, vs) == 12) {
            out.hPositive = hs[0] == '+';
            out.vPositive = vs[0] == '+';
            found = true;
        }
    }
    pclose(p);
    return found;
}

} // namespace

TEST(CvtModeTest, knownValuesOfTheFormula)
{
    drmModeModeInfo m;
    modeset::calc_cvt_mode(m, 1920, 1080, 60, false, 0);
    EXPECT_EQ(std::vector<int>({m.hdisplay, m.hsync_start, m.hsync_end, m.htotal}),
              std::vector<int>({1920, 2048, 2248, 2576}));
    EXPECT_EQ(std::vector<int>({m.vdisplay, m.vsync_start, m.vsync_end, m.vtotal}),
              std::vector<int>({1080, 1083, 1088, 1120}));
    // The clock is in kHz: 173000000 / (2576 * 1120) is about 59.96 Hz, which the vrefresh field
    // gives as 60.
    EXPECT_EQ(m.clock, 173000u);
    EXPECT_EQ(m.flags, uint32_t(DRM_MODE_FLAG_PIC_AR_16_9 | DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_PVSYNC));
    EXPECT_EQ(m.vrefresh, 60u);
    EXPECT_STREQ(m.name, "1920x1080");
    EXPECT_EQ(m.type, 32u);

    // Reduced blanking leaves 160 pixels beside the picture (2080 - 1920) instead of 656, which
    // brings the clock down, and it swaps both sync polarities.
    modeset::calc_cvt_mode(m, 1920, 1080, 60, true, 0);
    EXPECT_EQ(std::vector<int>({m.hsync_start, m.hsync_end, m.htotal, m.vtotal}),
              std::vector<int>({1968, 2000, 2080, 1111}));
    EXPECT_EQ(m.clock, 138500u);
    EXPECT_EQ(m.flags, uint32_t(DRM_MODE_FLAG_PIC_AR_16_9 | DRM_MODE_FLAG_PHSYNC | DRM_MODE_FLAG_NVSYNC));

    modeset::calc_cvt_mode(m, 1024, 768, 60, false, 0);
    EXPECT_EQ(std::vector<int>({m.hsync_start, m.hsync_end, m.htotal, m.vsync_start, m.vsync_end, m.vtotal}),
              std::vector<int>({1072, 1176, 1328, 771, 775, 798}));
    EXPECT_EQ(m.clock, 63500u);
    EXPECT_EQ(m.flags & DRM_MODE_FLAG_PIC_AR_MASK, uint32_t(DRM_MODE_FLAG_PIC_AR_4_3));

    // A zero rate is taken as 60 Hz; widths are cut to a multiple of 8.
    drmModeModeInfo z;
    modeset::calc_cvt_mode(z, 1366, 768, 0, false, 0);
    modeset::calc_cvt_mode(m, 1366, 768, 60, false, 0);
    // 1366 / 8 is 170 with a remainder, and 170 * 8 = 1360.
    EXPECT_EQ(z.hdisplay, 1360);
    // The whole structure is compared, name included, and z started out uninitialised, so the
    // function has to write every byte itself.
    EXPECT_EQ(0, memcmp(&z, &m, sizeof m));
}

TEST(CvtModeTest, agreesWithTheCvtProgramAndLibxcvtOverAGrid)
{
    // The widths are multiples of 8, so the rounding of calc_cvt_mode plays no part here; hence
    // 1368 and not 1366.
    const unsigned sizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},  {1280, 800},
                                 {1280, 1024}, {1368, 768},  {1600, 1200}, {1680, 1050}, {1920, 1080},
                                 {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160}, {720, 576}};
    const float rates[] = {50, 59.94f, 60, 75, 85, 120};
    Reference ref;
    // This first run only finds out whether the program is there; its values are overwritten
    // later.
    const bool haveCvt = runCvt(640, 480, 60, false, ref);
    unsigned compared = 0;
    for (const auto& s : sizes) {
        for (float r : rates) {
            for (bool reduced : {false, true}) {
                if (reduced && std::fmod(r, 60.0f) != 0)
                    continue; // both peers make reduced blanking at multiples of 60 Hz only
                drmModeModeInfo m;
                modeset::calc_cvt_mode(m, s[0], s[1], r, reduced, 0);
                const std::string what = std::to_string(s[0]) + "x" + std::to_string(s[1]) + "@" + std::to_string(r) +
                                         (reduced ? " reduced" : "");
                libxcvt_mode_info* x = libxcvt_gen_mode_info(int(s[0]), int(s[1]), r, reduced, false);
                ASSERT_NE(x, nullptr);
                EXPECT_EQ(m.clock, x->dot_clock) << what;
                EXPECT_EQ(std::vector<int>({m.hdisplay, m.hsync_start, m.hsync_end, m.htotal, m.vdisplay,
                                            m.vsync_start, m.vsync_end, m.vtotal}),
                          std::vector<int>({int(x->hdisplay), int(x->hsync_start), int(x->hsync_end), int(x->htotal),
                                            int(x->vdisplay), int(x->vsync_start), int(x->vsync_end),
                                            int(x->vtotal)}))
                    << what;
                // The low four flag bits are the sync polarities. The mask removes the
                // aspect-ratio flags, which calc_cvt_mode adds.
                EXPECT_EQ(m.flags & 0xf, x->mode_flags & 0xf) << what;
                // libxcvt allocates the result with malloc and leaves it to the caller.
                free(x);
                if (haveCvt && runCvt(s[0], s[1], r, reduced, ref)) {
                    // The program prints MHz, so 173.00 must become 173000. Rounding keeps a
                    // binary fraction just below the value from losing 1 kHz.
                    EXPECT_EQ(m.clock, unsigned(std::lround(ref.clockMHz * 1000))) << what;
                    EXPECT_EQ(std::vector<int>({m.hdisplay, m.hsync_start, m.hsync_end, m.htotal}),
                              std::vector<int>(ref.h, ref.h + 4))
                        << what;
                    EXPECT_EQ(std::vector<int>({m.vdisplay, m.vsync_start, m.vsync_end, m.vtotal}),
                              std::vector<int>(ref.v, ref.v + 4))
                        << what;
                    EXPECT_EQ(bool(m.flags & DRM_MODE_FLAG_PHSYNC), ref.hPositive) << what;
                    EXPECT_EQ(bool(m.flags & DRM_MODE_FLAG_PVSYNC), ref.vPositive) << what;
                    ++compared;
                }
            }
        }
    }
    // The skip comes after the loops, so the libxcvt comparison has run in full even without the
    // program.
    if (!haveCvt)
        GTEST_SKIP() << "cvt is not installed; compared with libxcvt only";
    // Each of the 15 sizes has six normal rates and two reduced ones (60 and 120), 120 comparisons
    // in all. The bound leaves room for some runs without a usable line but catches a parser that
    // reads almost nothing.
    EXPECT_GT(compared, 90u);
}

TEST_F(ModeChoiceTest, aModelineWinsOverParametersAndABadOneGivesAutodetect)
{
    auto q = request(ScanParams::CVT, 1280, 720, 60);
    q.modeline = "1080p60 = 1920 1080 60 148 88 36 4 44 5 ++ p 16:9";
    auto blob = choose({}, q);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->data.hdisplay, 1920);
    // The blob held by the card must be exactly one kernel mode structure, which is 68 bytes long.
    EXPECT_EQ(card->blob(blob->id).size(), 68u);

    q.modeline = "1080p60 = nonsense";
    // The 1280x720 parameters are still in the request, yet a bad modeline does not fall back to
    // them.
    EXPECT_FALSE(choose({}, q));
    EXPECT_TRUE(infoStartsWith("Could not understand required video mode, using autodetect instead: "));
    EXPECT_FALSE(loggedPart("Using CVT modeline"));
}

TEST_F(ModeChoiceTest, aRequestWithoutParametersLeavesTheChoiceToTheCaller)
{
    // Drops what opening the device logged, so that the check below covers this call alone.
    log.lines.clear();
    EXPECT_FALSE(choose(edid("hdmi21-tv-pq"), OutputModeRequest()));
    EXPECT_TRUE(log.lines.empty()) << allLines();
}

TEST_F(ModeChoiceTest, nativeModeComesFromTheEdidOrIsRefused)
{
    // Size and rate are zero because a native request takes them from the EDID.
    auto blob = choose(edid("hdmi21-tv-pq"), request(ScanParams::Native, 0, 0, 0));
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->data.hdisplay, 3840);
    EXPECT_EQ(blob->data.vdisplay, 2160);
    EXPECT_STREQ(blob->data.name, "3840x2160@60p");
    EXPECT_TRUE(infoStartsWith("Using native modeline: 3840x2160@60p 594000 3840 4016 4104 4400 2160 2168 2178 2250 60 0x"))
        << allLines();

    // Native resolution not among the preferred timings, and no EDID at all.
    for (const char* name : {"hdr-pq-bt2020-deep-colour-hdmi", ""}) {
        log.lines.clear();
        // An empty name stands for no EDID; both cases must end in the same error.
        EXPECT_FALSE(choose(*name ? edid(name) : std::vector<uint8_t>(), request(ScanParams::Native, 0, 0, 0)));
        EXPECT_TRUE(logged(flog::Error, "Could not determine a native mode.")) << name;
    }
}

// With both rates listed, 59.94 takes the 148350 kHz timing and 60 the 148500 kHz one. With 60 Hz
// alone, 59.94 and 60.4 still match it (0.06 and 0.4 away), while 60.6 is 0.6 away and does not.
TEST_F(ModeChoiceTest, autoPicksTheClosestListedRateWithinHalfAHertz)
{
    const struct {
        std::vector<uint8_t> edid;
        double rate;
        uint32_t clock; // 0: not listed
    } cases[] = {
        {tvWith5994(), 59.94, 148350},
        {tvWith5994(), 60, 148500},
        {edid("hdr-pq-bt2020-deep-colour-hdmi"), 59.94, 148500},
        {edid("hdr-pq-bt2020-deep-colour-hdmi"), 60.4, 148500},
        {edid("hdr-pq-bt2020-deep-colour-hdmi"), 60.6, 0},
    };
    for (const auto& c : cases) {
        log.lines.clear();
        auto blob = choose(c.edid, request(ScanParams::Auto, 1920, 1080, c.rate));
        if (c.clock) {
            ASSERT_TRUE(blob) << c.rate;
            EXPECT_EQ(blob->data.clock, c.clock) << c.rate;
            EXPECT_TRUE(infoStartsWith("Using preferred modeline: ")) << allLines();
        } else {
            // Only the EDID match is ruled out. The blob is not checked, since a formula may still
            // supply a mode.
            EXPECT_FALSE(infoStartsWith("Using preferred modeline: ")) << c.rate;
        }
    }
}

TEST_F(ModeChoiceTest, aBadAspectTextOnAnEdidTimingIsAWarningAndTheModeStays)
{
    auto blob = choose(edid("hdr-pq-bt2020-deep-colour-hdmi"), request(ScanParams::Auto, 1920, 1080, 60, "", "5:2"));
    ASSERT_TRUE(blob);
    // The unknown ratio leaves the aspect bits at zero rather than guessing one, and the timing is
    // still used.
    EXPECT_EQ(blob->data.flags & DRM_MODE_FLAG_PIC_AR_MASK, 0u);
    EXPECT_TRUE(logged(flog::Warning, "Could not understand aspect ratio specified as '5:2'"));
    auto withAr = choose(edid("hdr-pq-bt2020-deep-colour-hdmi"), request(ScanParams::Auto, 1920, 1080, 60, "", "4:3"));
    ASSERT_TRUE(withAr);
    EXPECT_EQ(withAr->data.flags & DRM_MODE_FLAG_PIC_AR_MASK, uint32_t(DRM_MODE_FLAG_PIC_AR_4_3));
}

TEST_F(ModeChoiceTest, formulaIsChosenFromWhatTheDisplayDeclares)
{
    // The sizes must not be listed in the EDIDs, or the listed timing would win before any formula
    // is tried. 1000x600 gives GTF on the display that declares it and nothing without an EDID, so
    // that formula depends on the declaration.
    const struct {
        std::vector<uint8_t> edid;
        unsigned w, h;
        double r;
        const char* formula; // null: none supported
    } cases[] = {
        {cvtDisplay(), 2560, 1440, 60, "CVT_R2"},
        {cvtDisplay(), 3840, 2160, 120, "OVT"},
        {cvtDisplay(), 1366, 720, 60, "CVT-R"},
        {cvtDisplay(), 1000, 700, 60, nullptr},
        {gtfDisplay(), 1366, 720, 60, "CVT-R"},
        {gtfDisplay(), 1000, 600, 60, "GTF"},
        {gtfDisplay(), 3000, 1100, 60, "CVT_R2"},
        {{}, 1000, 600, 60, nullptr},
    };
    for (const auto& c : cases) {
        log.lines.clear();
        auto blob = choose(c.edid, request(ScanParams::Auto, c.w, c.h, c.r));
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.r);
        if (c.formula) {
            ASSERT_TRUE(blob) << what << "\n" << allLines();
            EXPECT_TRUE(loggedPart(std::string("in EDID, switching to ") + c.formula + ".")) << what << allLines();
            EXPECT_TRUE(infoStartsWith(std::string("Using ") + c.formula + " modeline: ")) << what;
            // The exact width must survive: 1366 stays 1366 here, while calc_cvt_mode above cuts
            // it to 1360.
            EXPECT_EQ(blob->data.hdisplay, c.w);
        } else {
            EXPECT_FALSE(blob) << what;
            EXPECT_TRUE(loggedPart("and no parametric formula supported, reverting to auto-detect.")) << what
                                                                                                       << allLines();
        }
    }
}

TEST_F(ModeChoiceTest, standardWithoutMatchOrEdidFallsBackToAutomaticMode)
{
    EDID::Decoder none;
    log.lines.clear();
    // The decoder was never given any bytes, and false says so. The two messages show the order of
    // the search: database first, then EDID and formulas.
    EXPECT_FALSE(device->createModeBlob(false, &none, request(ScanParams::Standard, 1000, 600, 60)));
    EXPECT_TRUE(logged(flog::Info, "No matching mode for 1000x600@60 in DB, switching to auto.")) << allLines();
    EXPECT_TRUE(logged(flog::Error, "No preferred mode found for 1000x600@60 in EDID, and no parametric formula "
                                    "supported, reverting to auto-detect."));
}

TEST_F(ModeChoiceTest, anUnreadableDatabaseCountsAsNoMatchAndTheFormulasFollow)
{
    // The database is loaded once for the process. If another test has already loaded it, this
    // lookup does not throw and the unreadable case can no longer be shown, so the test is
    // skipped.
    drmModeModeInfo probe;
    try {
        ScanParams p;
        p.width = 1;
        p.height = 1;
        modeset::get_from_modedb(probe, p, log);
        GTEST_SKIP() << "the process-wide database is already loaded";
    } catch (const std::system_error&) {
    }
    // The lookup above was given the same log, so its lines are removed before the warnings of the
    // real call are counted.
    log.lines.clear();
    auto blob = choose(cvtDisplay(), request(ScanParams::Standard, 1366, 720, 60));
    ASSERT_TRUE(blob) << allLines();
    EXPECT_TRUE(infoStartsWith("Using CVT-R modeline: ")) << allLines();
    // The failed load is logged once for the call, not once per search.
    unsigned warnings = 0;
    for (const auto& l : log.lines)
        warnings += l.first == flog::Warning && l.second.find("vidmode DB") != std::string::npos;
    EXPECT_EQ(warnings, 1u) << allLines();
    EXPECT_FALSE(loggedPart("Could not understand required video mode"));
}

TEST_F(ModeChoiceTest, givenFormulasRefuseInterlaceAndCrossCheckCvt)
{
    log.lines.clear();
    // The display declares CVT, so the refusal comes from the scan type alone.
    EXPECT_FALSE(choose(cvtDisplay(), request(ScanParams::CVT, 1920, 1080, 60, "i")));
    EXPECT_TRUE(logged(flog::Error,
                       "Could not understand required video mode, using autodetect instead: interlaced mode not supported"))
        << allLines();
    log.lines.clear();
    EXPECT_FALSE(choose(cvtDisplay(), request(ScanParams::GTF, 1920, 1080, 60, "d")));
    EXPECT_TRUE(loggedPart("double scan not supported")) << allLines();

    log.lines.clear();
    // A formula named in the request needs no EDID to back it. The mode must also equal the one
    // from calc_cvt_mode, 173000 kHz, without the message about differing timings.
    auto blob = choose({}, request(ScanParams::CVT, 1920, 1080, 60));
    ASSERT_TRUE(blob) << allLines();
    EXPECT_EQ(blob->data.clock, 173000u);
    EXPECT_FALSE(loggedPart("timings are different from previous formula")) << allLines();
    EXPECT_TRUE(infoStartsWith("Using CVT modeline: 1920x1080@60p 173000 1920 2048 2248 2576 1080 1083 1088 1120 60 0x"))
        << allLines();

    log.lines.clear();
    // 100000 is more than the 16-bit width field of a DRM mode can hold (65535), and the request
    // must end in an error and no blob.
    EXPECT_FALSE(choose({}, request(ScanParams::OVT, 100000, 1080, 60)));
    EXPECT_TRUE(logged(flog::Error, "Could not determine a parametric timing for 100000x1080@60 with OVT")) << allLines();
}

TEST_F(ModeChoiceTest, aRefusedKernelBlobEndsInAutodetect)
{
    // The timing itself is fine and only storing it in the kernel fails. That error must not
    // escape to the caller as an exception but end in an empty result.
    card->failCall("createPropertyBlob", ENOMEM);
    EXPECT_FALSE(choose({}, request(ScanParams::CVT, 1920, 1080, 60)));
    EXPECT_TRUE(infoStartsWith("Could not understand required video mode, using autodetect instead: create blob"))
        << allLines();
}
