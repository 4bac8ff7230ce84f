// GL read-back row flips: exchange the rows of pairs in place, walking outwards from the middle
// of a buffer (pair i: the rows at upper - i x stride and lower + i x stride), in whole blocks, so
// rows are padded to whole blocks (the bytes past the width are exchanged too). The ARGB32 forms
// also turn every pixel from R, G, B, A byte order into B, G, R, A. Any alignment; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void glreverse_A8_x16_SSE2(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks, size_t pairs);
void glreverse_A8_x32_AVX(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks, size_t pairs);
// Blocks of 4 (SSSE3) or 8 (AVX2) pixels.
void glreverse_ARGB32_x4_SSSE3(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks, size_t pairs);
void glreverse_ABGR32_to_ARGB32_x8_AVX2(uint8_t* upper, uint8_t* lower, size_t stride, size_t blocks, size_t pairs);

} // extern "C"
