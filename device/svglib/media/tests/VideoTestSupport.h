// Helpers of the video tests: scratch folders, ffmpeg, reference frames and PSNR against the
// frame driver's raster, one-video documents, the stock pictures of the runtime root.
#pragma once

#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace videotest {

inline constexpr int kW = 320;
inline constexpr int kH = 240;

class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "videodoc-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

inline bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

inline std::string ff()
{
    return "ffmpeg -nostdin -hide_banner -loglevel error -y ";
}

// Frame k of the clip as ffmpeg decodes it (with the filter before the scale), BGRA at W × H.
inline std::vector<uint8_t> reference(const std::string& clip, int k, const std::string& filter, int w = kW, int h = kH)
{
    const std::string out = clip + ".ref.bgra";
    const std::string vf = (filter.empty() ? "" : filter + ",") + "select=eq(n\\," + std::to_string(k) +
                           "),scale=" + std::to_string(w) + ":" + std::to_string(h);
    if (!run(ff() + "-i '" + clip + "' -vf \"" + vf + "\" -frames:v 1 -f rawvideo -pix_fmt bgra '" + out + "'"))
        return {};
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// PSNR of the raster's colour channels against a BGRA reference of the same size.
inline double psnr(svg::testing::DocumentFrameDriver& d, const std::vector<uint8_t>& ref, int w, int h)
{
    if (ref.size() != size_t(w) * h * 4)
        return 0;
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = d.pixel(x, y);
            const uint8_t* r = &ref[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double diff = double((p >> (8 * c)) & 0xFF) - r[c];
                se += diff * diff;
            }
        }
    const double mse = se / (double(w) * h * 3);
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

inline void writeDocument(const std::string& path, const std::string& clip, const std::string& extra = "",
                          const std::string& element = "video", int w = kW, int h = kH)
{
    std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                           "xmlns:qov='http://www.morvanel.com/ns/qov' width='"
                        << w << "' height='" << h << "' viewBox='0 0 " << w << " " << h << "'><" << element
                        << " xlink:href='" << clip << "' x='0' y='0' width='" << w << "' height='" << h
                        << "' begin='0s' " << extra << "/></svg>";
}

// The driver's runtime root takes the stock pictures ("video_not_found.png") of the source tree
// while this lives.
class StockPictures {
public:
    StockPictures()
    {
        svg::TopLevel::ms_pfnNewPixbufFactory = [] {
            return new svg::PixbufFactory(std::string(QOV_SOURCE_DIR) + "/share/telvora/");
        };
        svg::TopLevel::ms_pfnDeletePixbufFactory = [](svg::PixbufFactory* f) { delete f; };
    }
    ~StockPictures()
    {
        svg::TopLevel::ms_pfnNewPixbufFactory = nullptr;
        svg::TopLevel::ms_pfnDeletePixbufFactory = nullptr;
    }
};

} // namespace videotest
