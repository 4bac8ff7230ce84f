/*
 * These tests feed EDID bytes to the decoder and compare its timings, colour capabilities, HDMI
 * address and messages with fixed values or with the output of the edid-decode and gtf programs.
 * The bytes are built block by block in the helpers or read from dump files. Where a reference
 * program is used, its text report is parsed with regular expressions into the same strings or
 * fields as the decoder's results, and the test is skipped if the program gives no output. The
 * blanking calculators are checked the same way over grids of sizes and rates, and need no EDID
 * loaded. A decoder can be given a new EDID at any time; each init starts its messages afresh.
 */
#include "modeset/EDIDDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

using EDID::Decoder;
using EDID::Timings;

namespace {

// Builds EDIDs byte by byte: a 1.4 base block and CTA-861 blocks of chosen data blocks.
struct EdidBuilder {
    static std::vector<uint8_t> dtd(unsigned khz, unsigned ha, unsigned hb, unsigned va, unsigned vb, unsigned hfp,
                                    unsigned hs, unsigned vfp, unsigned vs, uint8_t flags = 0x1e)
    {
        // The clock is stored in units of 10 kHz, low byte first, so khz should be a multiple of
        // 10: 148500 becomes 14850 = 0x3a02, bytes 0x02 and 0x3a. Sizes are split into a low byte
        // and a shared byte of high nibbles: 1920 = 0x780 and 280 = 0x118 give 0x80, 0x18 and
        // 0x71. Active and blanking values must stay below 4096, horizontal porch and sync below
        // 1024, vertical porch and sync below 64.
        unsigned c = khz / 10;
        // Image size 600 x 340 mm, as the base block's screen size says.
        return {uint8_t(c),
                uint8_t(c >> 8),
                uint8_t(ha),
                uint8_t(hb),
                uint8_t(((ha >> 8) << 4) | (hb >> 8)),
                uint8_t(va),
                uint8_t(vb),
                uint8_t(((va >> 8) << 4) | (vb >> 8)),
                uint8_t(hfp),
                uint8_t(hs),
                uint8_t(((vfp & 15) << 4) | (vs & 15)),
                uint8_t(((hfp >> 8) << 6) | ((hs >> 8) << 4) | ((vfp >> 4) << 2) | (vs >> 4)),
                0x58,
                0x54,
                0x21,
                0,
                0,
                flags};
    }
    static void checksum(uint8_t* b)
    {
        // The last byte makes all 128 add up to 0 modulo 256: a sum of 300 gives 212, and 300 +
        // 212 = 512. It has to run after the last change to the block, so tests that edit a
        // finished block call it again.
        unsigned s = 0;
        for (int i = 0; i < 127; ++i)
            s += b[i];
        b[127] = uint8_t(-s);
    }
    // A clean 1.4 block: sRGB default, preferred timing native, continuous frequencies with CVT.
    static std::vector<uint8_t> base(unsigned extensions, uint8_t revision = 4, uint8_t features = 0x0f,
                                     uint8_t rangeKind = 0x04)
    {
        std::vector<uint8_t> b(128, 0);
        const uint8_t head[] = {0, 255, 255, 255, 255, 255, 255, 0, 0x10, 0xac};
        std::copy(std::begin(head), std::end(head), b.begin());
        b[18] = 1;
        b[19] = revision;
        b[20] = 0xa5; // digital, 10 bits per colour
        b[21] = 60;
        b[22] = 34;
        b[23] = 120;
        b[24] = features;
        const uint8_t chroma[] = {0xee, 0x91, 0xa3, 0x54, 0x4c, 0x99, 0x26, 0x0f, 0x50, 0x54};
        std::copy(std::begin(chroma), std::end(chroma), b.begin() + 25);
        // Pairs of 1 mark the eight standard timing slots as unused; a test that wants a standard
        // timing overwrites a pair.
        for (int i = 38; i < 54; ++i)
            b[i] = 1;
        // Four 18-byte descriptors follow from here, at 54, 72, 90 and 108: the preferred timing,
        // the range limits, the name and a filler. Tests patch them by these offsets.
        auto d = dtd(148500, 1920, 280, 1080, 45, 88, 44, 4, 5);
        std::copy(d.begin(), d.end(), b.begin() + 54);
        uint8_t* r = &b[72];
        r[3] = 0xfd;
        r[5] = 48;
        r[6] = 75;
        r[7] = 30;
        r[8] = 83;
        r[9] = 17;
        r[10] = rangeKind;
        r[11] = 0x11;
        r[12] = 0x50;
        r[15] = 0x10;
        uint8_t* n = &b[90];
        n[3] = 0xfc;
        const char name[] = "TEST NAME\n   ";
        // Copies the 13 characters a descriptor has room for: nine of name, the newline that ends
        // it and three spaces. The literal's terminating zero is left out.
        std::copy(name, name + 13, n + 5);
        b[108 + 3] = 0x10;
        b[126] = uint8_t(extensions);
        checksum(b.data());
        return b;
    }
    static std::vector<uint8_t> cta(const std::vector<std::vector<uint8_t>>& blocks,
                                    const std::vector<uint8_t>& dtds = {}, uint8_t native = 1)
    {
        // Nothing here checks the room: data blocks and timing descriptors together must fit
        // between byte 4 and the checksum at byte 127, which is 123 bytes.
        std::vector<uint8_t> x(128, 0);
        x[0] = 2;
        x[1] = 3;
        size_t o = 4;
        for (const auto& blk : blocks) {
            std::copy(blk.begin(), blk.end(), x.begin() + long(o));
            o += blk.size();
        }
        // After the loop o is the first byte behind the data blocks, and that is where the
        // detailed timings start. With the four blocks of fullEdid, 4 + 8 + 7 + 4 bytes, it is 27.
        x[2] = uint8_t(o);
        x[3] = uint8_t(0xf0 | native);
        std::copy(dtds.begin(), dtds.end(), x.begin() + long(o));
        checksum(x.data());
        return x;
    }
};

// A DisplayID 2.0 extension block (television use) holding one section with these data blocks.
std::vector<uint8_t> displayId20(const std::vector<std::vector<uint8_t>>& blocks)
{
    std::vector<uint8_t> x(128, 0);
    x[0] = 0x70;
    std::vector<uint8_t> sec = {0x20, 0, 0x03, 0};
    for (const auto& b : blocks)
        sec.insert(sec.end(), b.begin(), b.end());
    // The length counts only the data blocks, not the four header bytes, and must be filled in
    // before the sum is taken.
    sec[1] = uint8_t(sec.size() - 4);
    unsigned sum = 0;
    for (uint8_t v : sec)
        sum += v;
    // The section has a checksum of its own, apart from the one of the 128-byte block, which is
    // made last because it covers this byte too. When the sum is already a multiple of 256 the
    // cast turns 256 into 0.
    sec.push_back(uint8_t(256 - sum % 256));
    std::copy(sec.begin(), sec.end(), x.begin() + 1);
    EdidBuilder::checksum(x.data());
    return x;
}

// A formula-based timing descriptor: formula bits, size and rate, 6 or 7 bytes.
std::vector<uint8_t> formulaTiming(uint8_t flags, unsigned w, unsigned h, unsigned rate, bool seven = false)
{
    // Sizes and rate are stored less one, low byte first: 3840 is written as 3839 = 0x0eff, bytes
    // 0xff and 0x0e. With six bytes the rate has one byte and so ends at 256 Hz; 300 Hz needs the
    // seventh, as 299 = 0x012b.
    std::vector<uint8_t> d = {flags, uint8_t(w - 1), uint8_t((w - 1) >> 8), uint8_t(h - 1), uint8_t((h - 1) >> 8),
                              uint8_t(rate - 1)};
    if (seven)
        d.push_back(uint8_t((rate - 1) >> 8));
    return d;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    // The first argument is taken by value, so appending changes a copy and the shared constants
    // and blocks stay as they were.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each data block opens with its tag in the top three bits and the number of following bytes in
// the low five. The lengths must match the lists, or the decoder reads the next block from the
// wrong place. The payload here is three video codes, the first with the native bit set.
const std::vector<uint8_t> kVdb = {(2 << 5) | 3, 0x80 | 16, 4, 97};
// The first three payload bytes are the HDMI vendor identifier, low byte first. The next two hold
// the physical address, one nibble per part: 0x21 0x00 is 2.1.0.0. The 0x70 after them sets the
// three deep colour bits for 30, 36 and 48 bits.
const std::vector<uint8_t> kHdmi = {(3 << 5) | 7, 0x03, 0x0c, 0x00, 0x21, 0x00, 0x70, 0x00};
// Tag 7 is the extended tag, so the byte after the header says which block it is, and it counts
// towards the length.
const std::vector<uint8_t> kHdr = {(7 << 5) | 6, 6, 0x0d, 0x01, 0x78, 0x60, 0x20};
const std::vector<uint8_t> kColorimetry = {(7 << 5) | 3, 5, 0xe0, 0x80};
const std::vector<uint8_t> kNativeRes = {(7 << 5) | 2, 8, 97};

// The native-resolution block names a 3840x2160 code while the other blocks point to 1920x1080, so
// the flag decides which native size the decoder must report.
std::vector<uint8_t> fullEdid(bool withNativeBlock)
{
    std::vector<std::vector<uint8_t>> blocks = {kVdb, kHdmi, kHdr, kColorimetry};
    if (withNativeBlock)
        blocks.push_back(kNativeRes);
    return cat(EdidBuilder::base(1),
               EdidBuilder::cta(blocks, EdidBuilder::dtd(74250, 1280, 370, 720, 30, 110, 40, 5, 5)));
}

std::string run(const std::string& cmd)
{
    // A bounded run: the reference program loops forever on a few calculator inputs.
    FILE* p = popen(("timeout 20 " + cmd + " 2>/dev/null").c_str(), "r");
    // An empty string stands for every kind of failure: no pipe, a missing program, or a run that
    // printed nothing. Error output is discarded, so callers see standard output alone.
    if (!p)
        return "";
    std::string out;
    char buf[512];
    // A line longer than the buffer arrives in pieces, which appending puts together again.
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

bool haveEdidDecode()
{
    // A missing program writes only to the discarded error output, so an empty result means it
    // cannot be run.
    return !run("edid-decode --vic 1").empty();
}

// The reference program's report on bytes written to a scratch file.
std::string reference(const std::vector<uint8_t>& bytes)
{
    // mkstemp replaces the X characters in place, so the array must be writable, and test
    // processes running side by side get different files. Each way out after this removes the
    // file.
    char path[] = "/tmp/modeset-edid-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        close(fd);
        unlink(path);
        return "";
    }
    // The file is closed before the program is started and removed only after run has read the
    // report to its end.
    close(fd);
    std::string out = run(std::string("edid-decode -n -p -c ") + path);
    unlink(path);
    return out;
}

// "WxH" of the section that follows heading in the reference report.
std::vector<std::string> sizesAfter(const std::string& report, const std::string& heading)
{
    std::vector<std::string> out;
    size_t pos = report.find(heading);
    if (pos == std::string::npos)
        return out;
    // If no dashed line follows, end is npos and the length below becomes larger than the text;
    // substr then stops at the end of the report, so the last section is still taken whole.
    size_t end = report.find("----------------", pos);
    std::string section = report.substr(pos + heading.size(), end - pos - heading.size());
    // The white space demanded after the height keeps interlaced entries such as 1920x1080i out of
    // the list.
    std::regex size(R"((?:DTD|VIC)\s+\d+:\s+(\d+x\d+)\s)");
    for (std::sregex_iterator it(section.begin(), section.end(), size), e; it != e; ++it)
        out.push_back((*it)[1]);
    return out;
}

std::vector<std::string> sizes(const std::vector<Timings>& list)
{
    // Order and repeats are kept, because the callers compare the decoder's ordering as well as
    // its contents.
    std::vector<std::string> out;
    for (const auto& t : list)
        out.push_back(std::to_string(t.hActive) + "x" + std::to_string(t.vActive));
    return out;
}

} // namespace

TEST(EDIDDecoderTest, structuralFaultsAreFailureEntries)
{
    Decoder d;
    // One decoder is used for all three faults, and each expected list holds a single entry, so
    // init must drop the messages of the run before.
    EXPECT_FALSE(d.init(std::vector<uint8_t>(127, 0)));
    EXPECT_THAT(d.failureLines(), ::testing::ElementsAre("EDID BLOCK #0  EDID length 127 is not a multiple of 128."));
    auto bad = EdidBuilder::base(1);
    bad[1] = 0;
    // The size is brought to two whole blocks so that the broken header is the only structural
    // fault met.
    bad.resize(256);
    EXPECT_FALSE(d.init(std::move(bad)));
    EXPECT_THAT(d.failureLines(), ::testing::ElementsAre("EDID BLOCK #0  EDID header not found."));
    // Zero is a multiple of 128, so empty input needs a check of its own. After it the queries
    // must still answer, with "no" and an empty list.
    EXPECT_FALSE(d.init(std::vector<uint8_t>()));
    EXPECT_THAT(d.failureLines(), ::testing::ElementsAre("EDID BLOCK #0  EDID is empty."));
    EXPECT_FALSE(d.supportsCVT());
    EXPECT_TRUE(d.getSupportedTimings().empty());
}

TEST(EDIDDecoderTest, messagesInPiecesJoinAndALeadingNewlineOpensAnEntry)
{
    Decoder d;
    // The first argument sends the text to the warnings. A piece without a newline leaves its
    // entry open for the next call, and a leading newline closes an open entry, which is how
    // "another" ends without one of its own.
    d.message(true, "first %s", "half");
    d.message(true, " second half\n");
    d.message(true, "\nnew entry\n");
    d.message(true, "another");
    d.message(true, "\nand one more\n");
    EXPECT_THAT(d.warningLines(),
                ::testing::ElementsAre("EDID BLOCK #0  first half second half", "EDID BLOCK #0  new entry",
                                       "EDID BLOCK #0  another", "EDID BLOCK #0  and one more"));
    // The counter goes up with each call, not with each finished line: five calls made four
    // entries.
    EXPECT_EQ(d.numWarnings(), 5u);
    // Long enough to show that text is not cut to a fixed small buffer while being formatted.
    std::string longText(3000, 'x');
    d.print("%s\n", longText.c_str());
    EXPECT_EQ(d.dumpLines().back(), longText);
}

TEST(EDIDDecoderTest, baseBlockOnlyHasNoPreferredTimings)
{
    Decoder d;
    ASSERT_TRUE(d.init(EdidBuilder::base(0)));
    EXPECT_TRUE(d.check()) << ::testing::PrintToString(d.failureLines());
    // A lone base block reports no preferred timing even though it holds a detailed one. That
    // timing still appears as supported and still gives the native resolution, but
    // getNativeTimings returns an empty value.
    EXPECT_TRUE(d.getPreferredTimings().empty());
    EXPECT_EQ(d.getNativeTimings(), Timings());
    EXPECT_THAT(sizes(d.getSupportedTimings()), ::testing::ElementsAre("1920x1080"));
    unsigned w = 0, h = 0;
    ASSERT_TRUE(d.getNativeResolution(w, h));
    EXPECT_EQ(w, 1920u);
    EXPECT_TRUE(d.supportsCVT());
    EXPECT_TRUE(d.supportsOVT());
    uint8_t pa[4];
    EXPECT_FALSE(d.isHdmi(pa));
    // Without an HDMI block the address is written as well, starting with 15, so a caller does not
    // see the uninitialised array.
    EXPECT_EQ(pa[0], 15);
}

TEST(EDIDDecoderTest, controlBytesOfDisplayStringsReachTheTextEscaped)
{
    auto e = EdidBuilder::base(0);
    // Name characters 4 and 5, the space and the N of "TEST NAME", become control bytes. The dump
    // must show them as the visible text \x01 and \x1b and must not hold a raw escape character,
    // which a terminal would act on.
    e[90 + 5 + 4] = 0x01;
    e[90 + 5 + 5] = 0x1b;
    EdidBuilder::checksum(e.data());
    Decoder d;
    ASSERT_TRUE(d.init(std::move(e)));
    bool escaped = false;
    for (const auto& l : d.dumpLines()) {
        escaped |= l.find("'TEST\\x01\\x1bAME'") != std::string::npos;
        EXPECT_EQ(l.find('\x1b'), std::string::npos);
    }
    EXPECT_TRUE(escaped) << ::testing::PrintToString(d.dumpLines());
}

TEST(EDIDDecoderTest, establishedStandardAndCvtCodesAreSupportedTimings)
{
    auto e = EdidBuilder::base(0);
    e[0x23] = 0x20; // 640x480@60
    // A standard timing stores width / 8 - 31: 1920 / 8 - 31 = 209 = 0xd1. The second byte has the
    // aspect ratio in its top two bits and the rate less 60 in the rest, so 0xc0 is 16:9 at 60 Hz
    // and 0x0f is 16:10 at 75 Hz.
    e[38] = 0xd1;   // 1920x1080@60, a DMT with a standard code
    e[39] = 0xc0;
    e[40] = 0xd1; // 1920x1200@75: no DMT, so a CVT timing
    e[41] = 0x0f;
    uint8_t* cvt = &e[108];
    // Clears the filler descriptor first, so that its old tag cannot mix with the CVT codes
    // written into the same 18 bytes.
    std::fill(cvt, cvt + 18, 0);
    cvt[3] = 0xf8;
    cvt[5] = 0x01;
    cvt[6] = 0x1b; // 1080 lines: (0x21b + 1) * 2
    cvt[7] = 0x24; // 16:9
    cvt[8] = 0x08; // 60 Hz
    EdidBuilder::checksum(e.data());
    Decoder d;
    ASSERT_TRUE(d.init(std::move(e)));
    auto all = d.getSupportedTimings();
    // The order is fixed: the detailed timing, then established, standard and CVT codes. The
    // indices used below depend on it, and 1920x1080 is listed three times because repeats are not
    // merged.
    EXPECT_THAT(sizes(all), ::testing::ElementsAre("1920x1080", "640x480", "1920x1080", "1920x1200", "1920x1080"));
    EXPECT_EQ(all[1].pixelClockKHz, 25175u);
    EXPECT_EQ(all[1].hBorder, 8u);
    EXPECT_EQ(all[2].pixelClockKHz, 148500u);
    // With no table entry for this size and rate, the result must equal what the calculator gives
    // without reduced blanking, in each field.
    EXPECT_EQ(all[3], d.calcCVTMode(1920, 1200, 75, EDID::ReducedBlanking::None));
    EXPECT_EQ(all[4], d.calcCVTMode(1920, 1080, 60, EDID::ReducedBlanking::None));
}

TEST(EDIDDecoderTest, edid13DeclaringCvtDoesNotSupportOvt)
{
    Decoder d;
    // Revision 3 with the same range descriptor as the 1.4 block used above, which does support
    // OVT. CVT support alone must therefore not be enough for OVT.
    ASSERT_TRUE(d.init(EdidBuilder::base(0, 3, 0x0b)));
    EXPECT_TRUE(d.supportsCVT());
    EXPECT_TRUE(d.supportsGTF());
    EXPECT_FALSE(d.supportsOVT());
}

TEST(EDIDDecoderTest, ctaBlocksGiveColourHdmiAndTimings)
{
    Decoder d;
    ASSERT_TRUE(d.init(fullEdid(false)));
    EXPECT_TRUE(d.check()) << ::testing::PrintToString(d.failureLines());
    EDID::DeepColorsAndHDR caps;
    // Both flags are cleared first, so a true value afterwards can only come from getColorCaps.
    caps.sdr = caps.srgb = false;
    d.getColorCaps(caps);
    EXPECT_TRUE(caps.sdr);
    EXPECT_FALSE(caps.hdrGamma);
    EXPECT_TRUE(caps.pq);
    EXPECT_TRUE(caps.hlg);
    EXPECT_TRUE(caps.bt2020);
    EXPECT_TRUE(caps.dciP3);
    EXPECT_TRUE(caps.srgb) << "the base block makes sRGB the default";
    EXPECT_TRUE(caps.deepColor30);
    EXPECT_TRUE(caps.deepColor36);
    EXPECT_TRUE(caps.deepColor48);
    uint8_t pa[4];
    ASSERT_TRUE(d.isHdmi(pa));
    EXPECT_EQ(std::vector<int>(pa, pa + 4), (std::vector<int>{2, 1, 0, 0}));
    EDID::DisplayInfo info;
    d.getDisplayInfo(info);
    // The luminance bytes of kHdr are codes. The maximum is 50 * 2^(120 / 32) = 672.717 and the
    // frame average 50 * 2^(96 / 32) = 400. The minimum is a share of the maximum: 672.717 * (32 /
    // 255)^2 / 100 = 0.106.
    EXPECT_NEAR(info.maxLuminance, 672.717, 0.01);
    EXPECT_NEAR(info.maxFrameAvgLuminance, 400.0, 0.01);
    EXPECT_NEAR(info.minLuminance, 0.106, 0.001);
    EXPECT_NEAR(info.whiteX, 0.3125, 0.001);
    EXPECT_THAT(sizes(d.getPreferredTimings()), ::testing::ElementsAre("1920x1080", "1920x1080"));
    // The last three entries are the video codes of kVdb in their stored order. A mode reached by
    // several routes appears once for each, so callers must expect duplicates.
    EXPECT_THAT(sizes(d.getSupportedTimings()),
                ::testing::ElementsAre("1920x1080", "1920x1080", "1920x1080", "1280x720", "1920x1080", "1280x720",
                                       "3840x2160"));
    unsigned w = 0, h = 0;
    ASSERT_TRUE(d.getNativeResolution(w, h));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(d.getNativeTimings().pixelClockKHz, 148500u);
}

TEST(EDIDDecoderTest, nativeVideoResolutionBlockWins)
{
    Decoder d;
    ASSERT_TRUE(d.init(fullEdid(true)));
    unsigned w = 0, h = 0;
    ASSERT_TRUE(d.getNativeResolution(w, h));
    EXPECT_EQ(w, 3840u);
    EXPECT_EQ(h, 2160u);
    // The native size is not among the preferred timings.
    EXPECT_EQ(d.getNativeTimings(), Timings());
}

TEST(EDIDDecoderTest, builtEdidsAgreeWithTheReferenceProgram)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    const std::vector<std::vector<uint8_t>> edids = {EdidBuilder::base(0), fullEdid(false), fullEdid(true)};
    for (const auto& e : edids) {
        std::string ref = reference(e);
        ASSERT_FALSE(ref.empty());
        Decoder d;
        // init takes its bytes as an rvalue, so a copy is passed and e can still be used.
        ASSERT_TRUE(d.init(std::vector<uint8_t>(e)));
        bool cta = e.size() > 128;
        std::string nativeHead = cta ? "Native Video Resolution if Block 0 and CTA-861 Blocks are parsed:\n"
                                     : "Native Video Resolution if only Block 0 is parsed:\n";
        std::smatch m;
        // The heading becomes part of a pattern, so its dots and hyphens are escaped first to
        // match literally.
        std::regex nat(std::regex_replace(nativeHead, std::regex(R"([-.])"), R"(\$&)") + R"(\s+(\d+)x(\d+))");
        unsigned w = 0, h = 0;
        bool ours = d.getNativeResolution(w, h);
        // Sizes are compared only if the reference reports a native one; its silence does not fail
        // the test.
        if (std::regex_search(ref, m, nat)) {
            ASSERT_TRUE(ours);
            EXPECT_EQ(w, std::stoul(m[1]));
            EXPECT_EQ(h, std::stoul(m[2]));
        }
        if (cta) {
            EXPECT_EQ(sizes(d.getPreferredTimings()),
                      sizesAfter(ref, "Preferred Video Timings if Block 0 and CTA-861 Blocks are parsed:"));
            std::regex pa(R"(Source physical address: (\d+)\.(\d+)\.(\d+)\.(\d+))");
            // Both EDIDs with an extension contain kHdmi, so the address line must be there and
            // its absence is an error.
            ASSERT_TRUE(std::regex_search(ref, m, pa));
            uint8_t addr[4];
            ASSERT_TRUE(d.isHdmi(addr));
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(addr[i], std::stoul(m[i + 1]));
            EXPECT_EQ(ref.find("SMPTE ST2084") != std::string::npos, [&] {
                EDID::DeepColorsAndHDR c;
                d.getColorCaps(c);
                return c.pq;
            }());
        }
        // The reference checks many more rules than this parser; a clean base block passes both.
        if (!cta) {
            EXPECT_EQ(d.check(), ref.find("EDID conformity: PASS") != std::string::npos) << ref;
        }
    }
    auto corrupted = EdidBuilder::base(0);
    // Flips one bit inside the detailed timing and leaves the checksum as it was. The structure is
    // intact, so init still succeeds and the damage shows in check and the failure lines.
    corrupted[60] ^= 0x40;
    std::string ref = reference(corrupted);
    Decoder d;
    ASSERT_TRUE(d.init(std::vector<uint8_t>(corrupted)));
    EXPECT_FALSE(d.check());
    EXPECT_NE(ref.find("EDID conformity: FAIL"), std::string::npos);
    EXPECT_THAT(d.failureLines(), ::testing::Contains(::testing::HasSubstr("Checksum mismatch.")));
}

TEST(EDIDDecoderTest, hostileLengthsGiveFailuresNotOverreads)
{
    // A data block that claims to run past the DTD offset, an offset beyond the block, a wrong
    // extension count and an oversized DisplayID section.
    auto overrun = EdidBuilder::cta({{(2 << 5) | 31, 16}});
    auto badOffset = EdidBuilder::cta({});
    badOffset[2] = 200;
    EdidBuilder::checksum(badOffset.data());
    std::vector<uint8_t> dispid(128, 0);
    dispid[0] = 0x70;
    dispid[1] = 0x13;
    dispid[2] = 250;
    dispid[5] = 0x03;
    dispid[7] = 200;
    const std::vector<std::vector<uint8_t>> cases = {
        cat(EdidBuilder::base(1), overrun), cat(EdidBuilder::base(1), badOffset),
        cat(EdidBuilder::base(3), EdidBuilder::cta({kVdb})), cat(EdidBuilder::base(1), dispid)};
    for (const auto& e : cases) {
        Decoder d;
        // Damage inside a block does not stop init, unlike a wrong length or header; it is
        // recorded as failures. The timings are then asked for without checking them, since the
        // point is that the call returns.
        EXPECT_TRUE(d.init(std::vector<uint8_t>(e)));
        EXPECT_FALSE(d.check());
        EXPECT_FALSE(d.failureLines().empty());
        d.getSupportedTimings();
    }
}

TEST(EDIDDecoderTest, timingRefreshUsesWideTotals)
{
    Timings t;
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would spoil the division. In a wider
    // type the rate is about 0.93 Hz.
    t.hActive = 65536;
    t.vActive = 65536;
    t.pixelClockKHz = 4000000;
    EXPECT_GT(t.refreshRate(), 0.0);
    EXPECT_NEAR(t.refreshRate(), 4e9 / (65536.0 * 65536.0), 1e-9);
    Timings v;
    v.hActive = 1920;
    v.vActive = 1080;
    v.hFrontPorch = 88;
    v.hSync = 44;
    v.hBackPorch = 148;
    v.vFrontPorch = 4;
    v.vSync = 5;
    v.vBackPorch = 36;
    v.pixelClockKHz = 148352;
    // The totals are 1920 + 88 + 44 + 148 = 2200 and 1080 + 4 + 5 + 36 = 1125, together 2475000
    // pixels a frame, which gives about 59.94 Hz.
    EXPECT_NEAR(v.refreshRate(), 148352000.0 / 2475000.0, 1e-9);
    // An empty timing has totals of 0; the rate must be 0 and not the result of a division by
    // zero.
    EXPECT_EQ(Timings().refreshRate(), 0.0);
}

TEST(EDIDDecoderTest, knownFormulaResults)
{
    Decoder d;
    Timings rb3 = d.calcCVTMode(1920, 1080, 60, EDID::ReducedBlanking::RB3);
    EXPECT_EQ(rb3.pixelClockKHz, 133500u);
    EXPECT_EQ((std::vector<int>{rb3.hFrontPorch, int(rb3.hSync), rb3.hBackPorch}), (std::vector<int>{8, 32, 40}));
    EXPECT_EQ((std::vector<int>{int(rb3.vFrontPorch), int(rb3.vSync), rb3.vBackPorch}), (std::vector<int>{17, 8, 6}));
    Timings gtf = d.calcGTFMode(1920, 1080, 60);
    EXPECT_EQ(gtf.hActive + gtf.hFrontPorch, 2040u);
    EXPECT_EQ(gtf.hTotal(), 2576);
    EXPECT_EQ(gtf.vTotal(), 1118);
    // The totals 2576 and 1118 at 60 Hz need about 172798 kHz, and the tolerance of 2 leaves room
    // for rounding the clock.
    EXPECT_NEAR(gtf.pixelClockKHz, 172800u, 2);
    EXPECT_EQ(gtf.hRatio, 16u);
    EXPECT_TRUE(d.warningLines().empty());
    // Eight pixels are too few for a positive front porch. The list was empty just before, so the
    // one warning belongs to this call.
    d.calcGTFMode(8, 1080, 60);
    EXPECT_THAT(d.warningLines(), ::testing::ElementsAre("GTF INVALID: Hfront <= 0"));
}

namespace {

struct Grid {
    unsigned w, h;
};

// 1366 is the one width here that is not a multiple of 8, so it exercises any rounding of the
// width to 8-pixel cells.
const Grid kSizes[] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},  {1366, 768}, {1920, 1080},
                       {1920, 1200}, {2560, 1440}, {3840, 2160}, {5120, 2880}, {7680, 4320}};
const unsigned kRates[] = {24, 30, 50, 60, 75, 100, 120, 144, 240};

// Porches, syncs and the clock of the reference calculator's report.
bool parseReference(const std::string& out, Timings& t)
{
    // False means that one of the three lines was missing, as after a timed-out run; t may then be
    // partly filled and must not be used.
    std::smatch m;
    std::regex head(R"((\d+)x(\d+)\s+[0-9.]+ Hz.*\s([0-9.]+) MHz)");
    std::regex hline(R"(Hfront\s+(-?\d+) Hsync\s+(\d+) Hback\s+(-?\d+) Hpol ([PN]))");
    std::regex vline(R"(Vfront\s+(\d+) Vsync\s+(\d+) Vback\s+(-?\d+) Vpol ([PN]))");
    if (!std::regex_search(out, m, head))
        return false;
    t.hActive = unsigned(std::stoul(m[1]));
    t.vActive = unsigned(std::stoul(m[2]));
    // The report gives MHz with decimals. Rounding, not truncating, keeps a product such as
    // 148351.999 from becoming one kHz too low.
    t.pixelClockKHz = unsigned(std::llround(std::stod(m[3]) * 1000));
    if (!std::regex_search(out, m, hline))
        return false;
    t.hFrontPorch = std::stoi(m[1]);
    t.hSync = unsigned(std::stoul(m[2]));
    // The back porch may be negative, so it is read as signed here and in the vertical line below.
    t.hBackPorch = std::stoi(m[3]);
    t.hSyncPositive = m[4] == "P";
    if (!std::regex_search(out, m, vline))
        return false;
    t.vFrontPorch = unsigned(std::stoul(m[1]));
    t.vSync = unsigned(std::stoul(m[2]));
    t.vBackPorch = std::stoi(m[3]);
    t.vSyncPositive = m[4] == "P";
    return true;
}

std::string describe(const Timings& t)
{
    // Writes front porch, sync and back porch for each axis, then the polarity. Borders, aspect
    // ratio and interlacing are left out, so comparing two of these strings says nothing about
    // them.
    char buf[160];
    snprintf(buf, sizeof buf, "%ux%u %u kHz H %d/%u/%d%c V %u/%u/%d%c", t.hActive, t.vActive, t.pixelClockKHz,
             t.hFrontPorch, t.hSync, t.hBackPorch, t.hSyncPositive ? '+' : '-', t.vFrontPorch, t.vSync, t.vBackPorch,
             t.vSyncPositive ? '+' : '-');
    return buf;
}

} // namespace

TEST(EDIDDecoderTest, cvtAndGtfCalculatorsAgreeWithTheReferenceOverAGrid)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    struct Kind {
        EDID::ReducedBlanking rb;
        const char* args;
    } kinds[] = {{EDID::ReducedBlanking::None, ""},     {EDID::ReducedBlanking::RB, ",rb=1"},
                 {EDID::ReducedBlanking::RB2, ",rb=2"}, {EDID::ReducedBlanking::RB2N, ",rb=2,alt"},
                 {EDID::ReducedBlanking::RB3, ",rb=3"}, {EDID::ReducedBlanking::RB3L, ",rb=3,alt"}};
    Decoder d;
    unsigned compared = 0;
    for (auto [w, h] : kSizes) {
        for (unsigned r : kRates) {
            std::string size = "w=" + std::to_string(w) + ",h=" + std::to_string(h) + ",fps=" + std::to_string(r);
            for (auto& k : kinds) {
                Timings ref;
                // Inputs for which the reference gives no complete answer are passed over;
                // compared counts the rest.
                if (!parseReference(run("edid-decode --cvt " + size + k.args), ref))
                    continue;
                Timings ours = d.calcCVTMode(w, h, r, k.rb);
                ref.hRatio = ours.hRatio;
                ref.vRatio = ours.vRatio;
                EXPECT_EQ(describe(ours), describe(ref)) << "cvt " << size << k.args;
                ++compared;
            }
            Timings ref;
            if (parseReference(run("edid-decode --gtf " + size), ref)) {
                Timings ours = d.calcGTFMode(w, h, r);
                EXPECT_EQ(describe(ours), describe(ref)) << "gtf " << size;
                ++compared;
            }
        }
    }
    // The grid has 11 * 9 * 7 = 693 combinations. This floor keeps the test from passing when
    // nearly all of them were skipped.
    EXPECT_GT(compared, 500u);
}

TEST(EDIDDecoderTest, gtfAgreesWithTheGtfProgram)
{
    std::string out = run("gtf 1920 1080 60");
    if (out.empty())
        GTEST_SKIP() << "gtf is not installed";
    std::smatch m;
    // Takes the clock and the eight numbers after it: for each axis the active size, sync start,
    // sync end and total.
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Modeline "[^"]*"\s+([0-9.]+)((?:\s+\d+){8}))")));
    EXPECT_EQ(std::string(m[1]), "172.80");
    Decoder d;
    Timings t = d.calcGTFMode(1920, 1080, 60);
    char ours[128];
    // Sync positions are running sums of the decoder's separate porches and widths. The leading
    // space matches the captured text once its runs of white space are reduced to one.
    snprintf(ours, sizeof ours, " %u %lld %lld %lld %u %lld %lld %lld", t.hActive,
             (long long)(t.hActive + t.hFrontPorch), (long long)(t.hActive + t.hFrontPorch + t.hSync),
             (long long)t.hTotal(), t.vActive, (long long)(t.vActive + t.vFrontPorch),
             (long long)(t.vActive + t.vFrontPorch + t.vSync), (long long)t.vTotal());
    EXPECT_EQ(std::regex_replace(std::string(m[2]), std::regex(R"(\s+)"), " "), ours);
}

TEST(EDIDDecoderTest, ovtCalculatorAgreesWithTheReferenceOverAGrid)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    const unsigned rates[] = {24, 25, 30, 48, 50, 60, 72, 75, 90, 100, 120, 144, 165, 200, 240};
    Decoder d;
    unsigned compared = 0;
    // Besides the grid, sizes on either side of where the blanking doubles for a second link chunk
    // (at 120 Hz only: the reference program does not finish 2988x1500 at 165 Hz).
    std::vector<std::pair<Grid, unsigned>> grid;
    for (auto size : kSizes)
        for (unsigned r : rates)
            grid.push_back({size, r});
    for (Grid edge : {Grid{2984, 1500}, Grid{2560, 1440}, Grid{3000, 1500}})
        grid.push_back({edge, 120});
    for (auto [size, r] : grid) {
        const auto [w, h] = size;
        {
            std::string size = "w=" + std::to_string(w) + ",h=" + std::to_string(h) + ",fps=" + std::to_string(r);
            Timings ref;
            // Unlike the CVT grid, a missing answer is a failure here, so each input must be one
            // the reference finishes.
            ASSERT_TRUE(parseReference(run("edid-decode --ovt " + size), ref)) << size;
            EXPECT_EQ(describe(d.calcOVTMode(w, h, r)), describe(ref)) << "ovt " << size;
            ++compared;
        }
    }
    EXPECT_EQ(compared, grid.size());
}

TEST(EDIDDecoderTest, ovtKeepsOneClockForARateGroupAndMayGiveANegativeBackPorch)
{
    Decoder d;
    Timings t60 = d.calcOVTMode(1920, 1080, 60);
    // The numbers fit together: totals of 2080 and 1120 at 60 Hz give 139776 kHz.
    EXPECT_EQ(describe(t60), "1920x1080 139776 kHz H 96/32/32+ V 13/8/19+");
    EXPECT_EQ(d.calcOVTMode(1920, 1080, 48).pixelClockKHz, t60.pixelClockKHz);
    // The clock stays and the vertical total grows as the rate drops: 139776000 / (2080 * 50) =
    // 1344.
    EXPECT_EQ(d.calcOVTMode(1920, 1080, 50).vTotal(), 1344);
    // The total is what holds: 480 + 139 + 8 - 2 = 625 lines, and 1088 * 625 * 24 gives 16320 kHz.
    // Code that takes porches from this calculator must therefore keep them signed.
    EXPECT_EQ(describe(d.calcOVTMode(640, 480, 24)), "640x480 16320 kHz H 384/32/32+ V 139/8/-2+");
    // A zero size, a zero rate or a width far too large gives an empty timing instead of a
    // computed one.
    EXPECT_EQ(d.calcOVTMode(0, 1080, 60), Timings());
    EXPECT_EQ(d.calcOVTMode(1920, 1080, 0), Timings());
    EXPECT_EQ(d.calcOVTMode(100000, 1080, 60), Timings());
}

namespace {

std::vector<uint8_t> readDump(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty file, so callers check
    // for that and print the path.
    if (!f)
        return out;
    uint8_t buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// The parameter is a dump's file name without its extension, and each test of this suite runs once
// per dump.
class RealDumpTest : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(RealDumpTest, agreesWithTheReferenceProgram)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    const std::string path = std::string(QOV_TEST_DATA) + "/edid/" + GetParam() + ".edid";
    std::vector<uint8_t> bytes = readDump(path);
    ASSERT_FALSE(bytes.empty()) << path;
    const std::string ref = run("edid-decode -n -p -c " + path);
    ASSERT_FALSE(ref.empty());
    Decoder d;
    ASSERT_TRUE(d.init(std::vector<uint8_t>(bytes)));
    const bool ext = bytes.size() > 128;
    std::smatch m;
    unsigned w = 0, h = 0;
    const bool haveNative = d.getNativeResolution(w, h);
    std::regex nat(ext ? R"(Native Video Resolution if Block 0 and CTA-861 Blocks are parsed:\s+(\d+)x(\d+))"
                       : R"(Native Video Resolution if only Block 0 is parsed:\s+(\d+)x(\d+))");
    if (std::regex_search(ref, m, nat)) {
        EXPECT_TRUE(haveNative);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), std::string(m[1]) + "x" + std::string(m[2]));
    }
    // DisplayID's preferred timings come before those of CTA-861 and the reference does not list
    // them: the comparison holds for dumps without DisplayID data.
    const bool displayId = ref.find("DisplayID") != std::string::npos;
    if (ext && !displayId)
        EXPECT_EQ(sizes(d.getPreferredTimings()),
                  sizesAfter(ref, "Preferred Video Timings if Block 0 and CTA-861 Blocks are parsed:"));
    else if (ext)
        EXPECT_FALSE(d.getPreferredTimings().empty());
    else
        EXPECT_TRUE(d.getPreferredTimings().empty());
    std::regex pa(R"(Source physical address: (\d+)\.(\d+)\.(\d+)\.(\d+))");
    uint8_t addr[4] = {};
    const bool hdmi = d.isHdmi(addr);
    if (std::regex_search(ref, m, pa)) {
        ASSERT_TRUE(hdmi);
        EXPECT_EQ(std::to_string(addr[0]) + "." + std::to_string(addr[1]) + "." + std::to_string(addr[2]) + "." +
                      std::to_string(addr[3]),
                  std::string(m[1]) + "." + std::string(m[2]) + "." + std::string(m[3]) + "." + std::string(m[4]));
    }
    EDID::DeepColorsAndHDR c;
    // Cleared so that values set before the call cannot show up as findings; neither flag is
    // compared below.
    c.sdr = c.srgb = false;
    d.getColorCaps(c);
    auto has = [&](const char* s) { return ref.find(s) != std::string::npos; };
    EXPECT_EQ(c.pq, has("SMPTE ST2084"));
    EXPECT_EQ(c.hlg, has("Hybrid Log-Gamma"));
    EXPECT_EQ(c.bt2020, has("BT2020RGB") || has("BT2020YCC") || has("BT2020cYCC"));
    EXPECT_EQ(c.dciP3, has("DCI-P3"));
    // A deeper colour mode implies the shallower ones, so 12 or 16 bits per channel also count as
    // 30-bit colour, and 16 bits as all three.
    EXPECT_EQ(c.deepColor30, has("DC_30bit") || has("Bits per primary color channel: 10") ||
                                 has("Bits per primary color channel: 12") || has("Bits per primary color channel: 16"));
    EXPECT_EQ(c.deepColor36, has("DC_36bit") || has("Bits per primary color channel: 12") ||
                                 has("Bits per primary color channel: 16"));
    EXPECT_EQ(c.deepColor48, has("DC_48bit") || has("Bits per primary color channel: 16"));
    // The reference checks many more rules than this parser: a failure here is one there.
    if (!d.check()) {
        EXPECT_TRUE(has("EDID conformity: FAIL"));
    }
    d.getSupportedTimings();
}

namespace {

// "WxH@kHz" of every progressive timing the reference report lists in any block (established,
// standard, detailed, short video descriptors, DisplayID, ...), YCbCr 4:2:0-only ones left out.
std::set<std::string> listedTimings(const std::string& report)
{
    std::set<std::string> out;
    // The line must begin with one of these labels, with the size after the first colon. The
    // groups are width, height, the interlace mark, the clock and the trailing text, where a 4:2:0
    // note would stand.
    std::regex line(R"(^\s+(?:DMT 0x[0-9a-f]+|IBM|Apple|VIC\s+\d+|VTDB\s+\d+|DTD(?:\s+\d+)?|CVT|GTF|DMT|Type \w+|HDMI VIC\s+\d+|RID\s+\d+@\d+)[^:\n]*:\s+(\d+)x(\d+)(i?)\s+[\d.]+ Hz[^\n]*?\s([\d.]+) MHz([^\n]*)$)");
    std::istringstream in(report);
    std::string l;
    std::smatch m;
    while (std::getline(in, l)) {
        if (!std::regex_match(l, m, line) || m[3] == "i" || std::string(m[5]).find("4:2:0") != std::string::npos)
            continue;
        // The key needs whole kHz: 148.500 MHz becomes 1920x1080@148500. Clocks thus have to agree
        // exactly, and the set merges modes listed in several blocks.
        long khz = std::lround(std::stod(m[4]) * 1000);
        out.insert(std::string(m[1]) + "x" + std::string(m[2]) + "@" + std::to_string(khz));
    }
    return out;
}

std::set<std::string> timingKeys(const std::vector<Timings>& list)
{
    std::set<std::string> out;
    // The key format must stay the same as in listedTimings. Nothing is filtered here, so an
    // interlaced or 4:2:0-only timing returned by the decoder can surface as a difference.
    for (const auto& t : list)
        out.insert(std::to_string(t.hActive) + "x" + std::to_string(t.vActive) + "@" + std::to_string(t.pixelClockKHz));
    return out;
}

} // namespace

TEST_P(RealDumpTest, supportedTimingsAreTheListedOnes)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    const std::string path = std::string(QOV_TEST_DATA) + "/edid/" + GetParam() + ".edid";
    std::vector<uint8_t> bytes = readDump(path);
    ASSERT_FALSE(bytes.empty()) << path;
    Decoder d;
    ASSERT_TRUE(d.init(std::vector<uint8_t>(bytes)));
    // Runs without options, since the full report is what lists the timings of each block.
    const std::set<std::string> ref = listedTimings(run("edid-decode " + path));
    const std::set<std::string> ours = timingKeys(d.getSupportedTimings());
    std::vector<std::string> missing, extra;
    // set_difference needs sorted input, which the sets provide. Two calls, one for each
    // direction, tell a timing the decoder missed from one it made up.
    std::set_difference(ref.begin(), ref.end(), ours.begin(), ours.end(), std::back_inserter(missing));
    std::set_difference(ours.begin(), ours.end(), ref.begin(), ref.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "listed by the reference only: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "ours only: " << ::testing::PrintToString(extra);
}

TEST(RealDumpEditTest, nativeVideoResolutionBlockEditedIntoATelevisionsDump)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    std::vector<uint8_t> bytes = readDump(std::string(QOV_TEST_DATA) + "/edid/hdmi21-tv-pq.edid");
    ASSERT_GE(bytes.size(), 256u);
    // The colorimetry block (extended tag 5, three bytes) becomes a native-resolution block of the
    // same size naming VIC 16 (1920x1080 at 60 Hz); the extension's checksum is made again.
    uint8_t* cta = bytes.data() + 128;
    bool edited = false;
    // Walks the data blocks by their headers, one byte plus the length in the low five bits, up to
    // the offset in byte 2 where the timings begin. Overwriting a block of equal size leaves all
    // later offsets valid.
    for (unsigned i = 4; i < cta[2] && !edited; i += 1 + (cta[i] & 31)) {
        if ((cta[i] >> 5) == 7 && (cta[i] & 31) == 3 && cta[i + 1] == 5) {
            cta[i + 1] = 8;
            cta[i + 2] = 16;
            cta[i + 3] = 0;
            edited = true;
        }
    }
    // If the dump no longer holds such a block the test stops here, instead of comparing an
    // unedited file.
    ASSERT_TRUE(edited);
    unsigned sum = 0;
    for (unsigned i = 0; i < 127; ++i)
        sum += cta[i];
    cta[127] = uint8_t(256 - sum % 256);
    const std::string ref = reference(bytes);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        ref, m, std::regex(R"(Native Video Resolution if Block 0 and CTA-861 Blocks are parsed:\s+(\d+)x(\d+))")));
    Decoder d;
    ASSERT_TRUE(d.init(std::vector<uint8_t>(bytes)));
    unsigned w = 0, h = 0;
    ASSERT_TRUE(d.getNativeResolution(w, h));
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), std::string(m[1]) + "x" + std::string(m[2]));
    EXPECT_EQ(w, 1920u);
    // The preferred timings are all 3840x2160, so no native timing is chosen from them.
    EXPECT_EQ(d.getNativeTimings(), Timings());
}

TEST(EDIDDecoderTest, formulaTimingsInCtaBlocksAreListedAsTheReferenceComputesThem)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    struct Case {
        const char* name;
        uint8_t header;
        std::vector<std::vector<uint8_t>> descriptors;
    };
    const Case cases[] = {
        {"each reduced-blanking formula", 0x00,
         {formulaTiming(0x00, 3840, 2160, 60), formulaTiming(0x01, 1920, 1080, 120), formulaTiming(0x02, 2560, 1440, 144),
          formulaTiming(0x03, 1920, 1080, 60)}},
        {"160-pixel blank, 4:2:0 only, 3D bits", 0x00,
         {formulaTiming(0x13, 1920, 1080, 60), formulaTiming(0x82, 3840, 2160, 120), formulaTiming(0x62, 1280, 720, 60)}},
        {"seven-byte descriptors with high rate bits", 0x10,
         {formulaTiming(0x01, 1920, 1080, 300, true), formulaTiming(0x02, 1920, 1080, 60, true)}},
    };
    for (const auto& c : cases) {
        // The extended tag and the header byte come first and count towards the length, which has
        // only five bits: the largest case is 2 + 4 * 6 = 26 bytes, below the limit of 31. The
        // header byte must agree with the size of the descriptors.
        std::vector<uint8_t> body = {42, c.header};
        for (const auto& d : c.descriptors)
            body.insert(body.end(), d.begin(), d.end());
        std::vector<uint8_t> block = {uint8_t((7 << 5) | body.size())};
        block.insert(block.end(), body.begin(), body.end());
        const std::vector<uint8_t> edid = cat(EdidBuilder::base(1), EdidBuilder::cta({block}));
        Decoder d;
        ASSERT_TRUE(d.init(std::vector<uint8_t>(edid))) << c.name;
        // The timing of the base block is in both sets. A timing the reference marks as 4:2:0 is
        // dropped by listedTimings, so the decoder must leave it out too.
        EXPECT_EQ(timingKeys(d.getSupportedTimings()), listedTimings(reference(edid))) << c.name;
    }
}

TEST(EDIDDecoderTest, displayInterfaceFeaturesGiveColourCapabilities)
{
    if (!haveEdidDecode())
        GTEST_SKIP() << "edid-decode is not installed";
    struct Case {
        const char* name;
        uint8_t combination1;
        std::vector<uint8_t> extra;
        bool srgb, dciP3, bt2020, pq, hlg;
    };
    const Case cases[] = {
        {"sRGB only", 0x01, {}, true, false, false, false, false},
        {"DCI-P3 and BT.2020 with PQ", 0x50, {}, false, true, true, true, false},
        {"BT.2020 traditional gamma", 0x20, {}, false, false, true, false, false},
        {"additional BT.2020 with hybrid log-gamma", 0x00, {0x69}, false, false, true, false, true},
        {"additional DCI-P3 with PQ", 0x04, {0x58}, false, true, false, true, false},
    };
    for (const auto& c : cases) {
        // The ninth byte is the number of extra combinations that follow, so it is taken from the
        // list to keep the two in step.
        std::vector<uint8_t> f = {0x3f, 0x06, 0x06, 0x06, 0x02, 0x00, c.combination1, 0x00, uint8_t(c.extra.size())};
        f.insert(f.end(), c.extra.begin(), c.extra.end());
        std::vector<uint8_t> block = {0x26, 0x00, uint8_t(f.size())};
        block.insert(block.end(), f.begin(), f.end());
        // A base block without the sRGB-default bit, so that sRGB comes from DisplayID alone.
        const std::vector<uint8_t> edid = cat(EdidBuilder::base(1, 4, 0x0a), displayId20({block}));
        const std::string ref = reference(edid);
        const size_t at = ref.find("Display Interface Features Data Block");
        ASSERT_NE(at, std::string::npos) << c.name;
        // Cut at the next checksum line, so that a name printed for another block cannot satisfy
        // the searches below.
        const std::string features = ref.substr(at, ref.find("Checksum", at) - at);
        Decoder d;
        ASSERT_TRUE(d.init(std::vector<uint8_t>(edid))) << c.name;
        EDID::DeepColorsAndHDR caps;
        caps.sdr = caps.srgb = false;
        d.getColorCaps(caps);
        EXPECT_EQ(caps.srgb, c.srgb) << c.name;
        EXPECT_EQ(caps.dciP3, c.dciP3) << c.name;
        EXPECT_EQ(caps.bt2020, c.bt2020) << c.name;
        EXPECT_EQ(caps.pq, c.pq) << c.name;
        EXPECT_EQ(caps.hlg, c.hlg) << c.name;
        // The reference names the same capabilities.
        EXPECT_EQ(caps.pq, features.find("SMPTE ST 2084") != std::string::npos) << c.name;
        EXPECT_EQ(caps.hlg, features.find("Hybrid Log") != std::string::npos) << c.name;
        EXPECT_EQ(caps.bt2020, features.find("BT.2020") != std::string::npos) << c.name;
        EXPECT_EQ(caps.dciP3, features.find("DCI-P3") != std::string::npos) << c.name;
    }
}

// A new dump is added by placing its file in the edid directory of the test data and its base name
// in this list.
INSTANTIATE_TEST_SUITE_P(Dumps, RealDumpTest,
                         ::testing::Values("base-block-only", "base-block-only-nonconforming",
                                           "hdr-pq-bt2020-deep-colour-hdmi", "hdmi-deep-colour-36bit",
                                           "displayid-tiled-hdr", "displayid-tiled-six-blocks",
                                           "video-format-preference", "corrupted-checksum", "tv-hdr-bt2020-ycc",
                                           "hdmi21-tv-pq", "dvi-dual-link", "tv-edid13-cta"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // dvi-dual-link becomes dvi_dual_link. Dump names that differ in
                             // punctuation alone would collide. The cast is needed because isalnum
                             // is undefined for negative char values.
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });
