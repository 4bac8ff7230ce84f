// The start-code search of the bitstream parsers: the first 00 00 01 in a buffer. Stateless; any
// thread; no alignment needed.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The offset of the first p with buffer[p..p+2] = 00 00 01 among p = 0 .. length - 4 (a sequence
// whose 01 is the buffer's last byte is not reported), or -1. Reads only the length bytes.
int64_t sse2_find_001(const uint8_t* buffer, size_t length);

} // extern "C"
