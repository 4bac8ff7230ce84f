// Helpers for the picture tests of the engine: a scratch folder removed with the object,
// shell commands of the image tools (ImageMagick, cjpeg, cwebp, heif-enc, avifenc, cjxl,
// exiftool), file reading, ImageMagick's own decode for comparisons, and a software paint
// device whose contexts record their calls. Tests only.
#pragma once

#include "device/svglib/paint/PaintDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class DisplayInfo;
class RasterSurface;

namespace testing {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_strPath; }
    std::string file(const std::string& name) const { return m_strPath + "/" + name; }

private:
    std::string m_strPath;
};

// Runs a shell command with its output discarded; true on exit status 0.
bool run(const std::string& command);
// Standard output of a shell command; empty on failure.
std::string capture(const std::string& command);
std::vector<unsigned char> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
// A 64 × 48 colour gradient (red across, green down, blue half), optionally with alpha
// rising from 0.25 to 1 across, written with ImageMagick.
bool makeGradient(const std::string& path, int width = 64, int height = 48, bool alpha = false);
// ImageMagick's decode as 8-bit unpremultiplied RGBA rows.
std::vector<unsigned char> imageMagickRGBA(const std::string& path, int& width, int& height);
// Largest per-channel difference of a native premultiplied BGRA raster (4 bytes a pixel) to
// unpremultiplied RGBA reference pixels, compared premultiplied.
int maxDifferenceBGRA(RasterSurface& raster, const std::vector<unsigned char>& rgba);

// A software paint device: contexts are recording contexts; rasters and video surfaces are
// the base ones.
class TestDevice : public PaintDevice {
public:
    TestDevice(int width, int height, RenderingMode mode, const std::shared_ptr<DisplayInfo>& display = nullptr);
    PaintCtx* createPaintCtx(int width, int height, SurfaceType type, int x, int y) override;
    PaintCtx* createSimilar(int width, int height, SurfaceType type, int x, int y) override;
};

} // namespace testing
} // namespace svg
