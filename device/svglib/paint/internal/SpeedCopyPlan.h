// Which way speed_copy_2d copies a block of rows; folder-private, read by its tests.
#pragma once

namespace svg::internal {

enum class CopyPlan {
    PerRow,          // one memory copy per row
    UnalignedBlocks, // 16-byte blocks from an unaligned source, the last row copied exactly
    AlignedBlocks,   // 16-byte blocks, source and destination aligned
};

CopyPlan copyPlan(const unsigned char* src, int srcStride, const unsigned char* dst, int dstStride, int rowBytes);

} // namespace svg::internal
