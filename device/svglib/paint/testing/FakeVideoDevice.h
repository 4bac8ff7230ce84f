// svg::testing::FakeVideoDecoder and svg::testing::FakeVideoDevice: a Cairo raster device whose
// video decoders have no pixels and record the positions they are fed, hardware or software as
// the test says, with as many free buffers as it says. Test code only.
#pragma once

#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/RenderingMode.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svg::testing {

// A decoder with no pixels: records the positions it is fed; buffers and drops as told.
class FakeVideoDecoder : public VideoSurface {
public:
    FakeVideoDecoder(QOVCodecType codec, bool hardware, unsigned buffers, bool canDrop)
        : VideoSurface(codec), hardware(hardware), free(buffers), canDrop(canDrop)
    {
    }
    bool setData(const Packet*, int flags, uint64_t timestamp) override
    {
        // A decoder slower than its pictures: the gate holds each decode until it opens.
        while (gate && !gate->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> g(lock);
        fed.push_back(timestamp);
        if (!(flags & kDecodeOnly))
            published = timestamp;
        if (free > 0)
            --free;
        return true;
    }
    Surface::Ptr getSurface(Backend backend, uint64_t) override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            served.push_back(published);
        }
        auto s = std::make_shared<Surface>();
        s->backend = backend;
        return s;
    }
    bool dropSurface() override
    {
        if (!canDrop)
            return false;
        ++free;
        return true;
    }
    unsigned freeBuffers() override { return free.load(); }
    bool isHardwareAccelerated() const override { return hardware; }
    std::vector<uint64_t> positions()
    {
        std::lock_guard<std::mutex> g(lock);
        return fed;
    }
    // The last picture published when each getSurface came.
    std::vector<uint64_t> shown()
    {
        std::lock_guard<std::mutex> g(lock);
        return served;
    }

    const bool hardware;
    std::atomic<unsigned> free;
    const bool canDrop;
    std::atomic<bool>* gate = nullptr; // when set, each decode waits until it reads true
    std::mutex lock; // guards fed, published, served
    std::vector<uint64_t> fed;
    uint64_t published = 0;
    std::vector<uint64_t> served;
};

// Makes fake decoders: hardware ones while `hardware`, software ones while `software`.
class FakeVideoDevice : public CairoRasterDevice {
public:
    FakeVideoDevice() : CairoRasterDevice(sRGB, 16, 16, nullptr) {}
    using PaintDevice::createVideoSurface;
    VideoSurface* createVideoSurface(int codec, const VideoParams&, unsigned, unsigned, const unsigned char*, unsigned,
                                     const std::string&, unsigned buffers, bool, bool hardwareOnly) override
    {
        lastBuffers = buffers;
        if (hardwareOnly ? !hardware : !software)
            return nullptr;
        if (!hardwareOnly && softwareGate) {
            making.store(true, std::memory_order_relaxed);
            while (!softwareGate->load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
        last = new FakeVideoDecoder(static_cast<QOVCodecType>(codec), hardwareOnly, freeBuffers, canDrop);
        last->gate = decodeGate;
        return last;
    }
    bool hardware = false;
    bool software = true;
    unsigned freeBuffers = 100;
    bool canDrop = true;
    // When set, making a software decoder waits until the gate reads true, and `making` says it
    // waits. Both are read and written unordered (relaxed): the gate orders none of the caller's
    // steps before or after the making, for a thread sanitizer to judge.
    std::atomic<bool>* softwareGate = nullptr;
    std::atomic<bool> making{false};
    std::atomic<bool>* decodeGate = nullptr; // given to every decoder made (FakeVideoDecoder::gate)
    unsigned lastBuffers = 0;
    FakeVideoDecoder* last = nullptr; // owned by the decoder it went to
};

} // namespace svg::testing
