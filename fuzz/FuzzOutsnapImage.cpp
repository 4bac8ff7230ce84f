// Fuzzes outsnap's conversion and its three writers over any format and buffer: the first 17
// bytes are width, height, bytes per line, image size (16 bits each, little-endian, so that
// images stay small) and a format selector; the rest is the captured buffer. Nothing may read
// outside the buffer (ASan watches the exact-size copy).
#include "outsnap/Convert.h"
#include "outsnap/ImageWriters.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

uint32_t le16(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const uint32_t formats[] = {outsnap::PIX_FMT_YUYV, outsnap::PIX_FMT_Y8C8, 0x34424752};
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size - 9]);
    memcpy(buf.get(), data + 9, size - 9);
    outsnap::image_desc img;
    img.data = buf.get();
    img.data_size = size - 9;
    img.width = le16(data) & 0x3ff;
    img.height = le16(data + 2) & 0x3ff;
    img.bytesperline = le16(data + 4);
    img.sizeimage = le16(data + 6);
    img.pixelformat = formats[data[8] % 3];
    FILE* sink = fopen("/dev/null", "wb");
    if (!sink)
        return 0;
    std::vector<uint8_t> row(size_t{img.width} * 3);
    if (img.height > 0)
        outsnap::convert_row_rgb24(img, img.height - 1, row.data());
    outsnap::write_ppm(img, sink);
    outsnap::write_png(img, sink);
    outsnap::write_jpeg(img, sink);
    fclose(sink);
    return 0;
}
