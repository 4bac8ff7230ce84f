// Display-PLL tuning on a register file standing in for the GPU's register space.
#include "device/svglib/gpu/i915_common.h"
#include "device/svglib/gpu/testing/PciRegisterFile.h"

#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

using namespace svg;

namespace {

// Exercises the i915 vsync library without a GPU: a PciRegisterFile takes the place of the
// hardware and records the writes, mappings and unmappings it receives. A test picks a machine,
// adjusts its registers, installs it with use() and initialises the library, which finds the
// running PLLs from those registers. Corrections are then programmed and judged by the recorded
// writes or by captured log text. The library's state lives outside the fixture, so TearDown has
// to release it before the next test.
class PllTuningTest : public ::testing::Test {
protected:
    void use(PciRegisterFile file)
    {
        // The file is moved into the member first because the backend is given the member's
        // address, which stays the same over repeated calls of use().
        regs = std::move(file);
        setPciBackend(&regs);
    }
    void TearDown() override
    {
        // Initialisations nest, so a test that ended early may leave several to release. The
        // backend is detached only afterwards, because the last release unmaps through it.
        while (i915_vsync_lib_uninit() > 0) {
        }
        setPciBackend(nullptr);
    }
    // bits must stay below 32, since a 32-bit one is shifted by it. Low 10 with 15 bits gives the
    // mask 0x7FFF, the fraction of a combo divider word.
    uint32_t field(uint32_t reg, int low, int bits) { return (regs.regs[reg] >> low) & ((1u << bits) - 1); }
    std::vector<std::pair<uint32_t, uint32_t>> writesSince(size_t n)
    {
        return {regs.writes.begin() + long(n), regs.writes.end()};
    }
    PciRegisterFile regs;
};

} // namespace

TEST_F(PllTuningTest, comboDividersMoveByTheCorrection)
{
    use(PciRegisterFile::machine("TGL"));
    ASSERT_EQ(i915_vsync_lib_init(), 1);
    // 65536 units are 1 ppm. The divider starts at 421 + 28672/32768 = 421.875; 100 ppm of that is
    // 1382 steps of 1/32768, hence 30054 and 27290. At 2500 ppm the step is 34560, and 28672 +
    // 34560 = 63232 passes 32768, so one unit moves into the integer.
    const struct {
        int32_t correction;
        uint32_t integer, fraction;
    } cases[] = {
        {6553600, 421, 30054},  // +100 ppm
        {-6553600, 421, 27290}, // −100 ppm
        {0, 421, 28672},
        {65536 * 2500, 422, (28672 + 34560) - 32768}, // a carry into the integer
    };
    for (const auto& c : cases) {
        // Each correction starts from the divider saved at init, not from the last one written:
        // −100 ppm straight after +100 ppm gives 27290, not 28672.
        i915_program_vsync(c.correction);
        EXPECT_EQ(field(0x164284, 0, 10), c.integer) << c.correction;
        EXPECT_EQ(field(0x164284, 10, 15), c.fraction) << c.correction;
        EXPECT_EQ(field(0x164284, 25, 7), 0xA4000000u >> 25) << "the top bits stay";
    }
    // No write when the dividers are those last written; restore writes the saved value once.
    const size_t n = regs.writes.size();
    i915_program_vsync(65536 * 2500);
    EXPECT_TRUE(writesSince(n).empty());
    i915_reset_vsync();
    EXPECT_EQ(writesSince(n), (std::vector<std::pair<uint32_t, uint32_t>>{{0x164284, 0xA4000000u | 28672u << 10 | 421u}}));
    // The restore leaves the last written values: the same correction again writes nothing.
    const size_t m = regs.writes.size();
    i915_program_vsync(65536 * 2500);
    EXPECT_TRUE(writesSince(m).empty());
}

TEST_F(PllTuningTest, theFirstZeroCorrectionStillWritesLaterOnesDoNot)
{
    use(PciRegisterFile::machine("ADL_P"));
    ASSERT_EQ(i915_vsync_lib_init(), 1);
    // A zero correction yields the saved dividers unchanged, but there is no earlier write to
    // compare them with, so the initial word is written once.
    i915_program_vsync(0);
    ASSERT_EQ(regs.writes.size(), 1u);
    EXPECT_EQ(regs.writes[0].second, regs.initial[0x164284]);
    i915_program_vsync(0);
    EXPECT_EQ(regs.writes.size(), 1u);
}

TEST_F(PllTuningTest, ehlUsesItsThreeDPLLsAndItsSelectAtBit28)
{
    auto file = PciRegisterFile::machine("EHL");
    file.regs[0x61400] = 0; // pipe 1 off
    // Pipe 2 on DDI_B (select 1), whose clock is off.
    file.regs[0x62400] = 0x80000000u | 1u << 28;
    // Bit 11 stops the DDI_B clock, and the zero low bits leave DDI_A on DPLL 0. Pipe 0 alone
    // contributes a PLL, so the correction below makes a single write.
    file.regs[0x164280] = 1u << 11;
    use(file);
    LogCapture log("qov.svglib.paint.gl");
    ASSERT_EQ(i915_vsync_lib_init(), 1);
    EXPECT_NE(log.text().find("EHL PIPE #1 is turned off"), std::string::npos);
    EXPECT_NE(log.text().find("ERROR EHL DDI_B clock is Off"), std::string::npos);
    EXPECT_NE(log.text().find("Total Combo phys on: 1"), std::string::npos);
    i915_program_vsync(6553600);
    ASSERT_EQ(regs.writes.size(), 1u);
    EXPECT_EQ(regs.writes[0].first, 0x164000u);
}

TEST_F(PllTuningTest, aDPLLNumberBeyondTheTableIsRefused)
{
    auto file = PciRegisterFile::machine("EHL");
    file.regs[0x164280] = 3; // DDI_A on DPLL 3: EHL has three
    use(file);
    LogCapture log("qov.svglib.paint.gl");
    EXPECT_EQ(i915_vsync_lib_init(), 0);
    EXPECT_NE(log.text().find("ERROR EHL DDI_A: Invalid dpll_num 3"), std::string::npos);
    EXPECT_NE(log.text().find("WARN No PHY found on platform."), std::string::npos);
    // The registers were already mapped when the search failed, so init undoes the mapping itself;
    // no uninit was called.
    EXPECT_EQ(regs.unmaps, 1u);
}

TEST_F(PllTuningTest, dklPhysAreReachedThroughTheIndexWindow)
{
    auto file = PciRegisterFile::machine("TGL");
    file.regs[0x60400] = 0; // no combo PLL in use
    // PHY 1 behind the window; PHY 5 reads all ones: off.
    const uint32_t base = 0x169000;
    file.regs[base + 0x200] = 0x00000A46;   // pre-divider 10, integer 0x46
    file.regs[base + 0x214] = 0xC0123456u; // fraction bits 29:8
    file.regs[base + 0x220] = 0x00000007;
    file.regs[base + 0x210] = 0xA0000000u;
    file.regs[base + 0x224] = 0;
    file.indexedPhys = {1};
    file.initial = file.regs;
    use(file);
    LogCapture log("qov.svglib.paint.gl");
    ASSERT_EQ(i915_vsync_lib_init(), 1);
    EXPECT_NE(log.text().find("DKL phy #1 is on"), std::string::npos);
    EXPECT_EQ(log.text().find("DKL phy #5 is on"), std::string::npos);
    EXPECT_EQ(regs.regs[0x1010A0], 0x200u);
    // Init left the window on PHY 1. Clearing the index shows that programming selects the window
    // again instead of relying on what init left there.
    regs.regs[0x1010A0] = 0; // the window moved away
    const size_t n = regs.writes.size();
    i915_program_vsync(6553600);
    const auto w = writesSince(n);
    // The window first, then DIV0, VISA, BIAS, SSC, DCO.
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0], std::make_pair(0x1010A0u, 0x200u));
    EXPECT_EQ(w[1].first, base + 0x200);
    // The old value 7 loses its low three bits and gains bit 9, giving 0x200. In the same way the
    // SSC word 0xA0000000 becomes 0x40002000.
    EXPECT_EQ(w[2], std::make_pair(base + 0x220, (0x7u & ~0x7u) | 1u << 9));
    EXPECT_EQ(w[3].first, base + 0x214);
    EXPECT_EQ(w[4], std::make_pair(base + 0x210, (0xA0000000u & ~0xA0000000u) | 1u << 30 | 1u << 13));
    EXPECT_EQ(w[5], std::make_pair(base + 0x224, 4u));
    // g = I · 2^22 + F scaled by 1 + 100 ppm.
    const int64_t g = (int64_t(0x46) << 22) + ((0xC0123456u >> 8) & 0x3FFFFF);
    const int64_t h = g + g / 10000;
    EXPECT_EQ(w[1].second & 0xFF, uint32_t(h >> 22));
    EXPECT_EQ((w[3].second >> 8) & 0x3FFFFF, uint32_t(h & 0x3FFFFF));
    EXPECT_EQ(w[3].second & 0xC00000FFu, 0xC0000056u & 0xC00000FFu);
}

TEST_F(PllTuningTest, initialisationsNestAndTheLastReleaseUnmaps)
{
    use(PciRegisterFile::machine("ADL_S"));
    EXPECT_EQ(i915_vsync_lib_init(), 1);
    EXPECT_EQ(i915_vsync_lib_init(), 1);
    EXPECT_EQ(regs.maps, 1u);
    // The return value is the number of users left; one release too many stays at 0.
    EXPECT_EQ(i915_vsync_lib_uninit(), 1);
    EXPECT_EQ(regs.unmaps, 0u);
    EXPECT_EQ(i915_vsync_lib_uninit(), 0);
    EXPECT_EQ(regs.unmaps, 1u);
    EXPECT_EQ(i915_vsync_lib_uninit(), 0);
}

TEST_F(PllTuningTest, machinesThatCannotBeTunedSayWhy)
{
    const struct {
        const char* what;
        std::function<void(PciRegisterFile&)> arrange;
        const char* text;
    } cases[] = {
        {"no Intel GPU", [](PciRegisterFile& f) { f.present = false; }, "ERROR Couldn't find Intel graphics card"},
        {"another vendor", [](PciRegisterFile& f) { f.vendorId = 0x1002; },
         "ERROR Graphics card is non-intel (vendor id = 0x1002)"},
        {"an unknown id", [](PciRegisterFile& f) { f.deviceId = 0x1234; },
         "WARN This platform is not supported. Device id is 0x1234"},
        {"no PCI system", [](PciRegisterFile& f) { f.initError = EACCES; },
         "ERROR Couldn't initialize PCI system: Permission denied"},
        // An unprivileged player without the early mapping.
        {"no mapping", [](PciRegisterFile& f) { f.mapError = EACCES; }, "WARN MMIO access failed on this platform"},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh TGL machine, so the arranged change is the sole cause of
        // the failure.
        auto file = PciRegisterFile::machine("TGL");
        c.arrange(file);
        use(file);
        LogCapture log("qov.svglib.paint.gl");
        EXPECT_EQ(i915_vsync_lib_init(), 0) << c.what;
        EXPECT_NE(log.text().find(c.text), std::string::npos) << c.what << "\n" << log.text();
        EXPECT_TRUE(regs.writes.empty()) << c.what;
    }
    use(PciRegisterFile::machine("TGL"));
    regs.present = false;
    EXPECT_EQ(i915_get_device_id(), 0);
}

TEST_F(PllTuningTest, theEarlyMappingOutlivesTheLibrary)
{
    use(PciRegisterFile::machine("TGL"));
    ASSERT_TRUE(i915_map_before_user_switch());
    EXPECT_EQ(regs.maps, 1u);
    // After the user switch a new mapping would be refused; the early one serves.
    regs.mapError = EACCES;
    EXPECT_EQ(i915_vsync_lib_init(), 1);
    EXPECT_EQ(i915_vsync_lib_uninit(), 0);
    // The user count reached 0, yet the early mapping is kept: without it the next init would need
    // a mapping that is now refused.
    EXPECT_EQ(regs.unmaps, 0u);
    EXPECT_EQ(i915_vsync_lib_init(), 1);
    EXPECT_EQ(regs.maps, 1u);
}

TEST_F(PllTuningTest, theEarlyMappingIsSilentWithoutAnIntelGPU)
{
    auto file = PciRegisterFile::machine("TGL");
    file.present = false;
    use(file);
    LogCapture log("qov.svglib.paint.gl");
    EXPECT_FALSE(i915_map_before_user_switch());
    EXPECT_TRUE(log.text().empty()) << log.text();
    EXPECT_EQ(i915_vsync_lib_init(), 0);
    EXPECT_NE(log.text().find("ERROR Couldn't find Intel graphics card"), std::string::npos);
}

TEST_F(PllTuningTest, onlyThePllRegistersOfTheTablesAreWritable)
{
    // Divider registers such as 0x164284 pass. The pipe register 0x60400 and the clock select
    // 0x164280, which serve to find the PLLs, are refused.
    const struct {
        uint32_t reg;
        bool writable;
    } cases[] = {{0x164284, true}, {0x164288, false}, {0x164000, true}, {0x1642C0, true}, {0x168200, true},
                 {0x16D224, true}, {0x1010A4, true}, {0x60400, false}, {0x164280, false}, {0x168228, false},
                 {0x0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(i915_register_writable(c.reg), c.writable) << std::hex << c.reg;
}
