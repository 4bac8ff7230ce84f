/*
 * Checks how CPUID and XCR0 values turn into instruction-set flags, and how those flags turn into
 * the logged text. The table test passes hand-made register values to cpu_features_from_cpuid and
 * compares the text built from its answers, so it does not depend on the host. The environment
 * probes the real processor into the gs_ flags before the first test runs. The last test probes
 * again and compares with those flags, so it needs that set-up to have run.
 */
#include "device/svglib/kernels/CpuFeatures.h"

#include "device/svglib/kernels/testing/KernelHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The binary probes like the engine start-up and prints the start-up line, so a run under an
// emulated processor model shows which bodies it chose.
class ProbeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // There is no global for the SSE2 answer here, so it goes to a local that is dropped.
        bool sse2 = false;
        get_cpu_features(&sse2, &gs_bHasSSE3, &gs_bHasSSSE3, &gs_bHasSSE4_1, &gs_bHasSSE4_2, &gs_bHasAVX, &gs_bHasAVX2,
                         &gs_bHasF16C);
        std::printf("%s\n", svg::cpuFeatureLine().c_str());
    }
};

// Registration happens during static initialisation, before the tests are run. GoogleTest takes
// ownership of the environment, so nothing here may delete it, and the pointer exists only to give
// the call a place to run.
[[maybe_unused]] ::testing::Environment* const g_probe = ::testing::AddGlobalTestEnvironment(new ProbeEnvironment);

struct CpuCase {
    const char* what;
    uint32_t maxLeaf, ecx, edx, ebx7;
    uint64_t xcr0;
    const char* list; // empty: not even SSE2
};

class CpuFeaturesTest : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuFeaturesTest, registerValuesGiveTheFlagsAndTheLoggedList)
{
    const CpuCase& c = GetParam();
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2, f16c;
    cpu_features_from_cpuid(c.maxLeaf, c.ecx, c.edx, c.ebx7, c.xcr0, &sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2,
                            &f16c);
    // cpuFeatureList takes no SSE2 argument, so a processor without SSE2 is represented by the
    // empty string.
    std::string list = sse2 ? svg::cpuFeatureList(sse3, ssse3, sse41, sse42, avx, avx2, f16c) : "";
    EXPECT_EQ(list, c.list) << c.what;
}

constexpr uint32_t kSSE2 = 1u << 26;
// Leaf 1 ECX bits in order: SSE3, SSSE3, SSE4.1, SSE4.2, AVX and F16C. OSXSAVE is kept apart so
// that a case can leave it out.
constexpr uint32_t kAllEcx = 1u | 1u << 9 | 1u << 19 | 1u << 20 | 1u << 28 | 1u << 29;
constexpr uint32_t kOSXSAVE = 1u << 27;
constexpr uint32_t kAVX2 = 1u << 5;
constexpr uint64_t kYmm = 7; // x87, SSE and AVX state enabled

// AVX, AVX2 and F16C need OSXSAVE and both XCR0 bits 1 and 2: 3 lacks the YMM bit and 5 lacks the
// SSE bit, so both lose all three names. A highest leaf of 6 loses only AVX2, because that bit
// comes from leaf 7.
INSTANTIATE_TEST_SUITE_P(Cases, CpuFeaturesTest,
                         ::testing::Values(CpuCase{"no leaf above 0", 0, kAllEcx | kOSXSAVE, kSSE2, kAVX2, kYmm, ""},
                                           CpuCase{"everything", 7, kAllEcx | kOSXSAVE, kSSE2, kAVX2, kYmm,
                                                   " SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX AVX2 F16C"},
                                           CpuCase{"AVX bits without OSXSAVE", 7, kAllEcx, kSSE2, kAVX2, kYmm,
                                                   " SSE2 SSE3 SSSE3 SSE4.1 SSE4.2"},
                                           CpuCase{"OSXSAVE but the YMM state off", 7, kAllEcx | kOSXSAVE, kSSE2, kAVX2,
                                                   3, " SSE2 SSE3 SSSE3 SSE4.1 SSE4.2"},
                                           CpuCase{"OSXSAVE but the SSE state off", 7, kAllEcx | kOSXSAVE, kSSE2, kAVX2,
                                                   5, " SSE2 SSE3 SSSE3 SSE4.1 SSE4.2"},
                                           CpuCase{"leaf 7 beyond the highest leaf", 6, kAllEcx | kOSXSAVE, kSSE2,
                                                   kAVX2, kYmm, " SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX F16C"},
                                           CpuCase{"AVX2 without F16C", 13, (kAllEcx & ~(1u << 29)) | kOSXSAVE, kSSE2,
                                                   kAVX2, kYmm, " SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX AVX2"},
                                           CpuCase{"qemu64", 13, 0x80002001, 0x078bfbfd, 0, 0, " SSE2 SSE3"},
                                           CpuCase{"SSE2 only", 1, 0, kSSE2, 0, 0, " SSE2"},
                                           CpuCase{"no SSE2", 1, 1, 0, 0, 0, ""}),
                         [](const ::testing::TestParamInfo<CpuCase>& info) {
                             // The descriptions contain spaces, which test names do not allow, so
                             // the index names the case.
                             return "case" + std::to_string(info.index);
                         });

TEST(CpuFeaturesTest, thisProcessorReportsSSE2AndTheFlagsOfTheStartUp)
{
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2, f16c;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    EXPECT_TRUE(sse2); // x86-64 always has it
    EXPECT_EQ(sse3, gs_bHasSSE3);
    EXPECT_EQ(avx, gs_bHasAVX);
    EXPECT_EQ(avx2, gs_bHasAVX2);
    EXPECT_EQ(f16c, gs_bHasF16C);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(svg::cpuFeatureLine().rfind("Intel x86 CPU features: SSE2", 0), 0u);
}

} // namespace
