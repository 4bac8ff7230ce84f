// svg::testing::PixelDriver: the pixel test driver of the engine's picture corpora: an SVG file
// parsed into an element tree, one frame of it (per-frame update at a time t, then the paint
// pass) drawn through the Cairo raster context at W x H and written as a PNG, or recorded on
// the recording context as one text line per call; rsvg-convert of the same file, and the
// ImageMagick AE count between two PNGs. Needs svg::init. Tests only.
#pragma once

#include "device/svglib/paint/testing/RecordingPaintCtx.h"

#include <string>

namespace svg {

class PaintCtx;
class XMLDocument;

namespace testing {

class PixelDriver {
public:
    struct Frame {
        int width = 1280;
        int height = 720;
        double seconds = 0; // document time of the frame
    };

    // Parses the SVG file into the document (which must be empty) and enters its tree into
    // the rendering tree; false, with the reason in *error, when it cannot be read or parsed.
    static bool load(XMLDocument& document, const std::string& svgFile, std::string* error = nullptr);
    // One frame of a loaded document at `time`: the per-frame update of every graphic element,
    // parents before children, then the paint pass in document order into `ctx`.
    static void drawFrame(XMLDocument& document, PaintCtx& ctx, const ClockValue& time);
    // Loads the file and draws one frame through a Cairo raster context of the frame's size
    // into a PNG file.
    static bool renderPng(const std::string& svgFile, const std::string& pngFile, const Frame& frame,
                          std::string* error = nullptr);
    // Loads the file and draws one frame on a recording context; the calls as text, one line
    // each (describe), or empty with *error set.
    static std::string recordCalls(const std::string& svgFile, const Frame& frame, std::string* error = nullptr);
    // One recorded call as a line: the operation, matrix, clip, device rectangle, path, fill
    // and stroke, opacity and label, numbers written with %g.
    static std::string describe(const RecordingPaintCtx::Call& call);

    // rsvg-convert -w W -h H of the file into a PNG; false with its messages in *error.
    static bool rsvgConvert(const std::string& svgFile, const std::string& pngFile, int width, int height,
                            std::string* error = nullptr);
    // The number of pixels that differ by more than `fuzzPercent` (ImageMagick's
    // compare -metric AE -fuzz F%), both pictures first blurred by one pixel (-blur 0x1) when
    // `blur` is set; -1, with compare's output in *message, when the count cannot be had.
    static long compareAE(const std::string& pngA, const std::string& pngB, double fuzzPercent, bool blur = false,
                          std::string* message = nullptr);

    // Compares a text with a reference file. With UPDATE_GOLDEN=1 in the environment the file
    // is written instead (and the answer is true); a missing file is a mismatch.
    static bool matchesGolden(const std::string& text, const std::string& goldenFile, std::string* diff = nullptr);
};

} // namespace testing
} // namespace svg
