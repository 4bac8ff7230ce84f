// Streams made by ffmpeg for the VA codec tests (cached per process in a scratch folder) and a
// player that feeds one through the factory's hardware surface onto the driver stand-in.
#pragma once

#include "device/svglib/gpu/VADecoder.h"
#include "device/svglib/gpu/tests/VATestSupport.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace svg::vatest {

// The scratch folder of this process, removed at exit.
inline std::string scratch()
{
    struct Folder {
        Folder() : path((std::filesystem::temp_directory_path() / ("qov-va-" + std::to_string(::getpid()))).string())
        {
            std::filesystem::create_directories(path);
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

// `source` is the lavfi input, `encode` the output options.
inline std::string makeClip(const std::string& name, const std::string& encode, int frames = 12,
                            const std::string& source = "testsrc2=s=96x64:r=25")
{
    const std::string path = scratch() + "/" + name;
    if (!std::filesystem::exists(path)) {
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + source +
                                " -frames:v " + std::to_string(frames) + " " + encode + " '" + path + "'";
        if (std::system(cmd.c_str()) != 0)
            return "";
    }
    return path;
}

struct PlayedVA {
    std::unique_ptr<VideoSurface> surface;
    mediatest::VideoPackets stream;
    VADecoder* decoder = nullptr;
    unsigned accepted = 0;
};

// Feeds every packet of the clip through the factory's surface for its codec.
inline PlayedVA playOnVA(VAFactory& factory, const std::string& path, unsigned slots = 2)
{
    PlayedVA r;
    r.stream = mediatest::readVideoPackets(path);
    if (!r.stream.info)
        return r;
    const VideoStreamInfo& info = *r.stream.info;
    r.surface.reset(factory.create(info.codec, info, info.rateNum ? info.rateNum : 25, info.rateDen ? info.rateDen : 1,
                                   info.extraData.data(), unsigned(info.extraData.size()), slots, false));
    auto* hw = dynamic_cast<HWAcceleratedVideoSurface*>(r.surface.get());
    if (!hw)
        return r;
    r.decoder = dynamic_cast<VADecoder*>(&hw->backend());
    uint64_t tag = 0;
    for (const auto& packet : r.stream.packets) {
        if (r.surface->setData(packet.get(), 0, ++tag))
            ++r.accepted;
        // Keep the ring moving as a display would.
        r.surface->swapBuffers();
    }
    FlushPacket flush(0);
    for (int i = 0; i < 32; ++i)
        r.surface->setData(&flush, 0, ++tag);
    return r;
}

// The decoder pictures (not the processor's) the stand-in recorded.
inline std::vector<const testing::FakeVA::Render*> decodes(const testing::FakeVA& va, const VADecoder& d)
{
    std::vector<const testing::FakeVA::Render*> out;
    for (const auto& r : va.renders) {
        if (r.context == d.context())
            out.push_back(&r);
    }
    return out;
}

} // namespace svg::vatest
