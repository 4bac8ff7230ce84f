// svg::encodeScreenshot: turns raw frame pixels into a PNG or JPEG image in memory, with an
// ICC profile for wide-gamut and HDR frames. Pure function of its arguments; any thread.
#pragma once

#include <memory>
#include <string>

namespace svg {

// Code values as the rest of the engine numbers them: codec types (8 JPEG, 64 PNG), surface
// types (0 ARGB, 1 RGB, 2 A8) and the ITU-T H.273 transfer and primaries code points.
struct ScreenshotFormat {
    enum Codec { CodecJPEG = 8, CodecPNG = 64 };
    enum Type { TypeARGB = 0, TypeRGB = 1, TypeA8 = 2 };

    int codec = CodecPNG;
    int quality = 0; // JPEG 1-100; 0 or less picks one from the frame size
    int type = TypeARGB;
    int width = 0;
    int height = 0;
    // 8: native 32-bit BGRA (always written opaque) or one alpha byte; 9-10: BGRA 10:10:10:2
    // words; 11-16: half-float RGBA. Colour pixels above 8 bits are premultiplied for ARGB.
    int bitsPerComponent = 8;
    int transfer = 13; // 8 linear, 13 sRGB, 16 PQ, 18 HLG, ...
    int primaries = 1; // 1 BT.709, 9 BT.2020, 12 Display P3
};

// The JPEG quality the frame size asks for when none is given: (5 - ln(max side)) * 2 + 95,
// rounded half away from zero, within [85, 95].
int automaticJpegQuality(int width, int height);

// Reads height rows of rowBytes from pixels (never writes them). On success out holds the
// encoded bytes and outLength their count; on failure out is empty, outLength 0 and error
// one of the fixed texts ("encoding format not supported for screenshot", ...). Never throws
// for bad input; nothing is logged.
bool encodeScreenshot(const ScreenshotFormat& format, const void* pixels, unsigned long rowBytes,
                      std::unique_ptr<unsigned char[]>& out, unsigned long& outLength, std::string& error);

} // namespace svg
