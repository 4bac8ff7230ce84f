// comparePNG: how far a stored PNG differs from a frame in memory, for the file output's
// comparison mode. The stored image is read whatever its kind (grey, palette, 16-bit, alpha,
// interlaced) as 8-bit RGB; pixel memory is asked for only once its size equals the frame's.
// Any thread; no state.
#pragma once

#include <cstdint>
#include <cstdio>

struct PNGComparison {
    enum Status { Equal, Different, SizeMismatch };
    bool completed = false; // the stored image was read to its end (or its size told it all)
    Status status = Equal;
    int64_t sum = 0;        // squared colour differences; -1 for a size mismatch
};

// `file` is read from its start position; it stays open. The frame is `width` × `height`
// B, G, R, A pixels, `stride` bytes a row. `error` receives the log text of a failure.
PNGComparison comparePNG(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height, uint32_t stride,
                         const char*& error);
