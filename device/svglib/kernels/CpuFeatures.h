// get_cpu_features and the process-wide CPU-feature flags that choose the pixel-kernel bodies.
// The flags are written once by the engine start-up before other engine threads exist, then
// only read (the kernels' front ends test them on every call).
#pragma once

#include <cstdint>
#include <string>

extern "C" {

// Clears all eight flags, then sets them from CPUID and the OS-enabled state mask (XCR0).
void get_cpu_features(bool* sse2, bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2,
                      bool* f16c);

// The same decision over given register values: the highest standard leaf, leaf 1 ECX and EDX,
// leaf 7 sub-leaf 0 EBX and XCR0 (only read when leaf 1 ECX bit 27, OSXSAVE, is set). SSE2 to
// SSE4.2 come from leaf 1 (none when the highest leaf is 0); AVX and F16C need OSXSAVE and the
// XMM and YMM state enabled in XCR0 (bits 1 and 2); AVX2 needs both and a highest leaf of 7 or
// more, so a processor whose operating system keeps the YMM state off never runs a VEX body.
void cpu_features_from_cpuid(uint32_t maxLeaf, uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx, uint64_t xcr0,
                             bool* sse2, bool* sse3, bool* ssse3, bool* sse4_1, bool* sse4_2, bool* avx, bool* avx2,
                             bool* f16c);

extern bool gs_bHasSSE3;
extern bool gs_bHasSSSE3;
extern bool gs_bHasSSE4_1;
extern bool gs_bHasSSE4_2;
extern bool gs_bHasAVX;
extern bool gs_bHasAVX2;
extern bool gs_bHasF16C;

} // extern "C"

namespace svg {

// " SSE2 SSE3 ..." as the start-up line lists them, from the given flags (SSE2 is always there:
// the engine does not start without it).
std::string cpuFeatureList(bool sse3, bool ssse3, bool sse4_1, bool sse4_2, bool avx, bool avx2, bool f16c);

// The start-up line of the current flags: "Intel x86 CPU features:" and the list.
std::string cpuFeatureLine();

} // namespace svg
