/*
 * Reads the processor's CPUID registers and turns them into eight feature flags. Fetching and
 * deciding are kept apart: get_cpu_features collects the registers and cpu_features_from_cpuid
 * decides from plain numbers, so the decision can be exercised with chosen register values. The
 * global flags start false and neither function writes them.
 */
#include "device/svglib/dom/CpuFeatures.h"

#include <cpuid.h>

bool gs_bHasSSE3 = false;
bool gs_bHasSSSE3 = false;
bool gs_bHasSSE4_1 = false;
bool gs_bHasSSE4_2 = false;
bool gs_bHasAVX = false;
bool gs_bHasAVX2 = false;
bool gs_bHasF16C = false;

void cpu_features_from_cpuid(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx, bool* sse2,
                             bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2, bool* f16c)
{
    *sse2 = *sse3 = *ssse3 = *sse4_1 = *sse4_2 = *avx = *avx2 = *f16c = false;
    if (maxLeaf == 0)
        return;
    *sse2 = (leaf1Edx >> 26) & 1;
    *sse3 = leaf1Ecx & 1;
    *ssse3 = (leaf1Ecx >> 9) & 1;
    *sse4_1 = (leaf1Ecx >> 19) & 1;
    *sse4_2 = (leaf1Ecx >> 20) & 1;
    if ((leaf1Ecx >> 27) & 1) {
        *avx = (leaf1Ecx >> 28) & 1;
        *f16c = (leaf1Ecx >> 29) & 1;
        *avx2 = maxLeaf >= 7 && ((leaf7Ebx >> 5) & 1);
    }
}

void get_cpu_features(bool* sse2, bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2,
                      bool* f16c)
{
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Registers that are not read stay zero, so their features come out false; with maxLeaf 6,
    // ebx7 is 0.
    unsigned ecx1 = 0, edx1 = 0, ebx7 = 0;
    if (maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
        ecx1 = c;
        edx1 = d;
    }
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        ebx7 = b;
    }
    cpu_features_from_cpuid(maxLeaf, ecx1, edx1, ebx7, sse2, sse3, ssse3, sse4_1, sse4_2, avx, avx2, f16c);
}
