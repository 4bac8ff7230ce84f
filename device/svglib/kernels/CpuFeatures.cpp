/*
 * Turns raw CPUID and XCR0 register values into eight feature booleans and formats the
 * process-wide flags as text. get_cpu_features gathers the registers and hands them to
 * cpu_features_from_cpuid, which decides from its arguments alone and so gives the same answer for
 * the same values on any machine. The gs_bHas flags are only defined and read here, so
 * cpuFeatureLine lists SSE2 alone until a caller has filled them.
 */
#include "device/svglib/kernels/CpuFeatures.h"

#include <cpuid.h>

bool gs_bHasSSE3 = false;
bool gs_bHasSSSE3 = false;
bool gs_bHasSSE4_1 = false;
bool gs_bHasSSE4_2 = false;
bool gs_bHasAVX = false;
bool gs_bHasAVX2 = false;
bool gs_bHasF16C = false;

namespace {

constexpr uint32_t kOSXSAVE = 1u << 27;
constexpr uint64_t kXmmYmmState = 6; // XCR0 bits 1 (SSE) and 2 (AVX)

uint64_t readXcr0()
{
    uint32_t lo = 0, hi = 0;
    // xgetbv itself raises #UD unless OSXSAVE is set, so the caller tests that first.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}

} // namespace

void cpu_features_from_cpuid(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx, uint64_t xcr0,
                             bool* sse2, bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2,
                             bool* f16c)
{
    *sse2 = *sse3 = *ssse3 = *sse4_1 = *sse4_2 = *avx = *avx2 = *f16c = false;
    if (maxLeaf == 0)
        return;
    *sse2 = (leaf1Edx >> 26) & 1;
    *sse3 = leaf1Ecx & 1;
    *ssse3 = (leaf1Ecx >> 9) & 1;
    *sse4_1 = (leaf1Ecx >> 19) & 1;
    *sse4_2 = (leaf1Ecx >> 20) & 1;
    // Both state bits must be on, hence the comparison with the whole mask: an XCR0 of 3 gives 3 &
    // 6 = 2 and leaves avx, f16c and avx2 false, while 7 gives 6 and passes.
    if (!(leaf1Ecx & kOSXSAVE) || (xcr0 & kXmmYmmState) != kXmmYmmState)
        return;
    *avx = (leaf1Ecx >> 28) & 1;
    *f16c = (leaf1Ecx >> 29) & 1;
    *avx2 = maxLeaf >= 7 && ((leaf7Ebx >> 5) & 1);
}

void get_cpu_features(bool* sse2, bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2,
                      bool* f16c)
{
    const uint32_t maxLeaf = __get_cpuid_max(0, nullptr);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    // Registers of a leaf that is not queried stay zero, so its features read as absent.
    uint32_t ecx1 = 0, edx1 = 0, ebx7 = 0;
    uint64_t xcr0 = 0;
    if (maxLeaf >= 1) {
        __cpuid(1, a, b, c, d);
        ecx1 = c;
        edx1 = d;
        if (ecx1 & kOSXSAVE)
            xcr0 = readXcr0();
    }
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        ebx7 = b;
    }
    cpu_features_from_cpuid(maxLeaf, ecx1, edx1, ebx7, xcr0, sse2, sse3, ssse3, sse4_1, sse4_2, avx, avx2, f16c);
}

namespace svg {

std::string cpuFeatureList(bool sse3, bool ssse3, bool sse4_1, bool sse4_2, bool avx, bool avx2, bool f16c)
{
    // Each entry brings its own leading space, so the list can directly follow the colon.
    std::string list = " SSE2";
    if (sse3)
        list += " SSE3";
    if (ssse3)
        list += " SSSE3";
    if (sse4_1)
        list += " SSE4.1";
    if (sse4_2)
        list += " SSE4.2";
    if (avx)
        list += " AVX";
    if (avx2)
        list += " AVX2";
    if (f16c)
        list += " F16C";
    return list;
}

std::string cpuFeatureLine()
{
    return "Intel x86 CPU features:" + cpuFeatureList(gs_bHasSSE3, gs_bHasSSSE3, gs_bHasSSE4_1, gs_bHasSSE4_2,
                                                      gs_bHasAVX, gs_bHasAVX2, gs_bHasF16C);
}

} // namespace svg
