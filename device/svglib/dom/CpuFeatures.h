// get_cpu_features and the process-wide CPU-feature flags that choose the pixel-kernel bodies.
// The flags are written once by svg::init before other engine threads exist, then only read.
#pragma once

#include <cstdint>

// Clears all eight flags, then sets them from CPUID: leaf 1 EDX bit 26 (SSE2), ECX bits 0, 9,
// 19, 20 (SSE3, SSSE3, SSE4.1, SSE4.2); only when ECX bit 27 (OS-enabled extended state) is set
// also ECX bits 28, 29 (AVX, F16C) and leaf 7 EBX bit 5 (AVX2). All false when CPUID reports no
// leaf above 0.
void get_cpu_features(bool* sse2, bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2,
                      bool* f16c);

// The same decision over given CPUID register values (leaf 1 ECX and EDX, leaf 7 EBX), for a
// processor whose highest leaf is `maxLeaf`.
void cpu_features_from_cpuid(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx, bool* sse2,
                             bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2, bool* f16c);

extern bool gs_bHasSSE3;
extern bool gs_bHasSSSE3;
extern bool gs_bHasSSE4_1;
extern bool gs_bHasSSE4_2;
extern bool gs_bHasAVX;
extern bool gs_bHasAVX2;
extern bool gs_bHasF16C;
