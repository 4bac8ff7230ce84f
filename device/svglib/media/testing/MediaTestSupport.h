// Helpers for the demux tests, the media_dump tool, the fuzz targets and the bench (header only,
// never part of the engine library): a sink that records what a source sends it and paces the
// source with the stream's decoder timing model, a loop that plays a source to its end, and a
// resource factory over a private scratch folder, and the packets of a file's video stream. One
// thread.
#pragma once

#include "device/resac/ResAcData.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/media/CodecModel.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/StreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/smil/UTCClockValue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mediatest {

// One packet a sink was sent.
struct SentPacket {
    int32_t stream = 0;
    svg::ticks pts = svg::ticks::min();
    svg::ticks duration{0};
    bool key = false;
    int32_t frameType = 0;
    int32_t picStruct = 0;
    int32_t poc = 0;
    uint32_t size = 0;
    svg::ticks delay = svg::ticks::min();
    int32_t flags = 0;
    bool startCode = false; // the data begins with 00 00 00 01
};

// Records every packet sent (push and flush markers only counted) and runs each through the
// timing model of the stream's description, as a decoder's sink does.
class RecordingSink : public svg::MMSource2::Sink {
public:
    // `keep`: store every packet (else count only).
    explicit RecordingSink(const svg::StreamInfo& info, bool keep = true, unsigned depth = 0)
        : m_pModel(svg::MMSource2::CodecModel::factory(info, depth)), m_bKeep(keep)
    {
    }

    void send(const svg::Packet* packet, svg::ticks delay, int32_t flags, int32_t) override
    {
        if (packet->picStruct == svg::PIC_STRUCT_FLUSH) {
            ++flushes;
            return;
        }
        if (packet->picStruct == svg::PIC_STRUCT_PUSH) {
            ++pushes;
            pushDurations.push_back(packet->duration);
            return;
        }
        ++packets;
        bytes += packet->size;
        if (!m_bKeep)
            return;
        SentPacket p;
        p.stream = packet->streamIndex;
        p.pts = packet->pts;
        p.duration = packet->duration;
        p.key = packet->key;
        p.frameType = packet->frameType;
        p.picStruct = packet->picStruct;
        p.poc = packet->poc;
        p.size = packet->size;
        p.delay = delay;
        p.flags = flags;
        p.startCode = packet->size >= 4 && packet->data[0] == 0 && packet->data[1] == 0 && packet->data[2] == 0 &&
                      packet->data[3] == 1;
        sent.push_back(p);
    }

    const svg::Frame* sendModel(const svg::Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override
    {
        if (packet->picStruct == svg::PIC_STRUCT_FLUSH)
            ++modelFlushes;
        const svg::Frame* frame = m_pModel->send(packet, discontinuity, stop, pushPending);
        stopped |= stop;
        return frame;
    }

    uint32_t getPipeDepth() const override { return static_cast<uint32_t>(m_pModel->getPipeDepth()); }

    std::vector<SentPacket> sent;
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t flushes = 0; // flush packets sent on (those the model turned into output)
    uint64_t pushes = 0;
    std::vector<svg::ticks> pushDurations; // of the push packets, in order
    uint64_t modelFlushes = 0;             // flush packets offered to the model
    bool stopped = false;                  // the model reported the end

private:
    std::unique_ptr<svg::MMSource2::CodecModel> m_pModel;
    bool m_bKeep;
};

// A recording sink on every stream of the source (streams without a description get none).
inline std::vector<std::unique_ptr<RecordingSink>> attachRecordingSinks(svg::MMSource2& source, bool keep = true)
{
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    for (size_t i = 0; i < source.streams.size(); ++i) {
        if (!source.streams[i]->info) {
            sinks.emplace_back();
            continue;
        }
        sinks.push_back(std::make_unique<RecordingSink>(*source.streams[i]->info, keep));
        source.setSink(static_cast<int32_t>(i), sinks.back().get());
    }
    return sinks;
}

// Calls demuxToTime at start, start + step, ... until the source reports an end or a failure,
// or `maxCalls` calls were made; returns the last status.
inline svg::MMSource2::DemuxStatus playThrough(svg::MMSource2& source, svg::ticks step, int maxCalls = 100000,
                                               svg::ticks start = svg::ticks(0), svg::Container* container = nullptr)
{
    svg::MMSource2::DemuxStatus status = svg::MMSource2::DEMUX_CONTINUE;
    svg::ticks now = start;
    for (int i = 0; i < maxCalls && status == svg::MMSource2::DEMUX_CONTINUE; ++i, now += step)
        status = source.demuxToTime(now, svg::ticks(0), svg::UTCClockValue(), svg::ticks(0), container);
    return status;
}

// A resource factory whose temporary, cookie and credential files stay in a private folder that
// goes away with it (the factory empties its temporary folder when made). `adjust`, when given,
// changes the configuration before the factory is made.
class ScratchFactory {
public:
    explicit ScratchFactory(const std::function<void(ResourceFactoryConfig&)>& adjust = nullptr)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mediatest-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_strDir = pattern;
        ResourceFactory::ms_strReleaseFile = m_strDir + "/no-release";
        m_oConfig.enable = false;
        m_oConfig.tempDir = m_strDir + "/tmp/";
        m_oConfig.cookieDir = m_strDir + "/";
        m_oConfig.credentialsFile = m_strDir + "/credentials.xml";
        if (adjust)
            adjust(m_oConfig);
        factory = std::make_unique<ResourceFactory>(&m_oConfig, "test");
    }
    ~ScratchFactory()
    {
        factory.reset();
        std::error_code ec;
        if (!m_strDir.empty())
            std::filesystem::remove_all(m_strDir, ec);
    }
    ScratchFactory(const ScratchFactory&) = delete;
    ScratchFactory& operator=(const ScratchFactory&) = delete;

    const std::string& dir() const { return m_strDir; }
    // Throws as ResourceFactory::newResAc does.
    std::shared_ptr<ResAc> open(const URI& uri) { return factory->newResAc(uri, URI(), -1, ResourceOptions()); }

    std::unique_ptr<ResourceFactory> factory;

private:
    std::string m_strDir;
    ResourceFactoryConfig m_oConfig;
};

// Keeps a copy of every packet the source sends (markers aside), in decoding order.
class CopyingSink : public RecordingSink {
public:
    explicit CopyingSink(const svg::StreamInfo& info) : RecordingSink(info, false) {}
    void send(const svg::Packet* packet, svg::ticks delay, int32_t flags, int32_t ppm) override
    {
        RecordingSink::send(packet, delay, flags, ppm);
        if (packet->picStruct != svg::PIC_STRUCT_FLUSH && packet->picStruct != svg::PIC_STRUCT_PUSH)
            packets.emplace_back(packet->dup());
    }
    std::vector<std::unique_ptr<svg::Packet>> packets;
};

// A video stream's description and every packet the FFmpeg source sent for it.
struct VideoPackets {
    std::shared_ptr<svg::VideoStreamInfo> info; // empty: the file did not open or has no video
    std::vector<std::unique_ptr<svg::Packet>> packets;
};

// The first video stream of a file, read to its end through the FFmpeg source.
inline VideoPackets readVideoPackets(const std::string& path)
{
    using namespace std::chrono_literals;
    VideoPackets out;
    ScratchFactory files;
    std::shared_ptr<ResAc> resAc = files.open(URI::fromFileName(path));
    resAc->get(ResAc::GET_DEFAULT);
    svg::MMSource2UPtr source(svg::FFMPEGSource2Factory());
    bool hasVideo = false, hasAudio = false;
    if (!source->open(resAc, resAc->getContentType(), std::string(), hasVideo, hasAudio, 0ms, 0, 0, -1, -1, -1, -1,
                      std::string(), std::string(), nullptr))
        return out;
    std::unique_ptr<CopyingSink> sink;
    for (size_t i = 0; i < source->streams.size(); ++i) {
        if (!source->streams[i]->info || source->streams[i]->info->type != STREAM_TYPE_VIDEO)
            continue;
        out.info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(source->streams[i]->info);
        sink = std::make_unique<CopyingSink>(*out.info);
        source->setSink(int32_t(i), sink.get());
        break;
    }
    if (!sink)
        return out;
    playThrough(*source, 40ms);
    out.packets = std::move(sink->packets);
    return out;
}

// While it lives, frames keep to the wall clock (as play mode): an open on a worker is not
// waited for (SourceOpening::waitedFor).
struct RealTimeRender {
    RealTimeRender() { svg::ListVideoDecoder::ms_bRenderWaits = false; }
    ~RealTimeRender() { svg::ListVideoDecoder::ms_bRenderWaits = true; }
    RealTimeRender(const RealTimeRender&) = delete;
    RealTimeRender& operator=(const RealTimeRender&) = delete;
};

// A data accessor whose bytes are not there until the test lets them come (a stalled link); a
// read while they are not there would wait for the network, so it is counted.
class StalledData : public ResAcData {
public:
    using ResAcData::ResAcData;
    bool checkAvailable(size_t) override { return open.load(); }
    bool availableAt(int64_t) override { return open.load(); }
    bool wholeHere() override { return false; }
    size_t read(void* buffer, size_t count, bool flag) override
    {
        if (!open.load())
            readsWhileStalled.fetch_add(1);
        return ResAcData::read(buffer, count, flag);
    }
    std::atomic<bool> open{false};
    std::atomic<int> readsWhileStalled{0};
};

} // namespace mediatest
