// Shared by the bitstream benches: a wall-clock timer, streams made once per run by ffmpeg in a
// scratch folder, av_parser_parse2 over a buffer, the median and the counters every row reports.
#pragma once

#include "device/svglib/media/testing/MediaTestSupport.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bitstreambench {

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double ns() const { return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

inline mediatest::ScratchFactory& files()
{
    static mediatest::ScratchFactory f;
    return f;
}

// The stream `name` written by ffmpeg with `args` (made once), its path in `path`; empty when
// ffmpeg failed.
inline const std::vector<uint8_t>& stream(const std::string& name, const std::string& args, std::string* path = nullptr)
{
    static std::map<std::string, std::vector<uint8_t>> made;
    const std::string file = files().dir() + "/" + name;
    if (path)
        *path = file;
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    std::vector<uint8_t>& bytes = made[name];
    av_log_set_level(AV_LOG_QUIET);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + file + "'";
    if (files().dir().empty() || std::system(cmd.c_str()) != 0)
        return bytes;
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return bytes;
}

// av_parser_parse2 over the whole buffer, or piece by piece when `pieces` is given (parsers that
// do not split, as AV1's); ns, frames counted.
inline double parserPass(AVCodecID id, const std::vector<uint8_t>& data, uint64_t& frames,
                         const std::vector<std::pair<size_t, size_t>>* pieces = nullptr)
{
    AVCodecParserContext* parser = av_parser_init(id);
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    frames = 0;
    Timer t;
    auto feed = [&](const uint8_t* in, int left) {
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &outSize, in, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outSize > 0)
                ++frames;
            if (used <= 0)
                break;
            in += used;
            left -= used;
        }
    };
    if (pieces) {
        for (const auto& [at, len] : *pieces)
            feed(data.data() + at, static_cast<int>(len));
    } else {
        feed(data.data(), static_cast<int>(data.size()));
    }
    const double ns = t.ns();
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return ns;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline void report(benchmark::State& state, double ours, double peer, uint64_t units, size_t bytes, const char* ratio)
{
    state.counters["MB/s"] = double(bytes) / 1e6 / (ours / 1e9);
    state.counters["ns/unit"] = units ? ours / double(units) : 0;
    state.counters[ratio] = peer / ours;
}

} // namespace bitstreambench
