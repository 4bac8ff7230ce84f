// CacheOracle: the `uncached` directive's two halves: the configuration of a second run with the
// picture cache off (`<svglib cache='false'/>`), and the comparison of every frame both runs
// wrote. A cached frame shows what a frame painted afresh shows: a soft edge of a zoom composited
// from a surface, or an edge moved by a fraction of a pixel, stays well below the bound; a shape
// missing, misplaced or in the wrong colour does not. Header-only, the runner's.
#pragma once

#include "device/telvora/tests/PNGPicture.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace cacheoracle {

// A pixel differs when one of its channels is further apart than this: half-covered edge pixels
// of a composited zoom or a snapped move stay within it.
constexpr int kLevels = 160;
// A frame fails with more differing pixels than this: a shape of 8 × 8 pixels.
constexpr long kPixels = 64;
// How many failing frames a failure names.
constexpr size_t kNamed = 5;

// One frame file of a run: its document time in milliseconds and its path.
struct FrameFile {
    long ms;
    std::string path;
};

// The configuration `text` with the picture cache off: an `svglib` element of its own gets
// `cache='false'` (a `cache` it had is replaced), or one is added to the `player` element (made
// when there is none). Empty when the text holds no `configFile` to add it to.
inline std::string uncachedConfig(const std::string& text)
{
    std::string out = text;
    if (size_t at = out.find("<svglib"); at != std::string::npos) {
        size_t end = out.find('>', at);
        if (end == std::string::npos)
            return {};
        std::string element = out.substr(at, end - at);
        for (const char* quote : {"cache='", "cache=\""}) {
            size_t c = element.find(std::string(" ") + quote);
            if (c == std::string::npos)
                continue;
            size_t close = element.find(quote[6], c + 8);
            if (close == std::string::npos)
                return {};
            element.erase(c, close + 1 - c);
        }
        if (!element.empty() && element.back() == '/')
            element.insert(element.size() - 1, " cache='false'");
        else
            element += " cache='false'";
        return out.replace(at, end - at, element);
    }
    if (size_t at = out.find("<player"); at != std::string::npos) {
        size_t end = out.find('>', at);
        if (end == std::string::npos)
            return {};
        if (out[end - 1] == '/') // <player/>: no children yet
            return out.replace(end - 1, 2, "><svglib cache='false'/></player>");
        return out.insert(end + 1, "<svglib cache='false'/>");
    }
    size_t close = out.find("</configFile>");
    if (close == std::string::npos)
        return {};
    return out.insert(close, "<player><svglib cache='false'/></player>");
}

// Pixels of a whose largest channel difference from b exceeds kLevels, and their box.
inline long differingPixels(const telvoratest::Picture& a, const telvoratest::Picture& b, int box[4])
{
    long n = 0;
    box[0] = box[1] = INT_MAX;
    box[2] = box[3] = INT_MIN;
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* p = a.rows[size_t(y)].data();
        const uint8_t* q = b.rows[size_t(y)].data();
        for (int x = 0; x < a.width; ++x) {
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(int(p[x * 4 + c]) - int(q[x * 4 + c])));
            if (most > kLevels) {
                ++n;
                box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
            }
        }
    }
    return n;
}

// Every frame of `cached` from fromMs to toMs against the frame of the same time of `uncached`.
// Empty when all agree; otherwise what failed: frames missing from either run, and the frames
// with more than kPixels differing pixels (the first kNamed of them by name, with the count and
// the box X Y W H holding them, and how many failed in all).
inline std::string compare(const std::vector<FrameFile>& cached, const std::vector<FrameFile>& uncached, long fromMs,
                           long toMs)
{
    std::string named;
    size_t failed = 0, compared = 0;
    auto other = uncached.begin();
    for (const FrameFile& f : cached) {
        if (f.ms < fromMs || f.ms > toMs)
            continue;
        while (other != uncached.end() && other->ms < f.ms)
            ++other;
        if (other == uncached.end() || other->ms != f.ms)
            return "the run without the cache wrote no frame " + std::to_string(f.ms) + " (" +
                   std::to_string(uncached.size()) + " frames), the cached run did";
        const telvoratest::Picture a = telvoratest::readPNG(f.path), b = telvoratest::readPNG(other->path);
        if (a.width == 0 || b.width == 0 || a.width != b.width || a.height != b.height)
            return "unreadable or unlike frames " + f.path + " and " + other->path;
        ++compared;
        int box[4];
        const long n = differingPixels(a, b, box);
        if (n <= kPixels)
            continue;
        if (++failed <= kNamed)
            named += "\n  " + f.path + ": " + std::to_string(n) + " pixels differ by more than " +
                     std::to_string(kLevels) + ", within " + std::to_string(box[0]) + " " + std::to_string(box[1]) +
                     " " + std::to_string(box[2] - box[0] + 1) + " " + std::to_string(box[3] - box[1] + 1);
    }
    for (const FrameFile& g : uncached)
        if (g.ms >= fromMs && g.ms <= toMs &&
            std::none_of(cached.begin(), cached.end(), [&](const FrameFile& f) { return f.ms == g.ms; }))
            return "the cached run wrote no frame " + std::to_string(g.ms) + ", the run without the cache did";
    if (compared == 0)
        return "no frame to compare from " + std::to_string(fromMs) + " to " + std::to_string(toMs) + " ms";
    if (failed == 0)
        return {};
    return std::to_string(failed) + " of " + std::to_string(compared) +
           " frames differ from the run without the cache:" + named;
}

} // namespace cacheoracle
