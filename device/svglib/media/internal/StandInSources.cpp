#include "device/svglib/media/internal/StandInSources.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/internal/MediaLoggers.h"

#include <mutex>
#include <utility>

namespace svg {

namespace {

std::mutex& recordMutex()
{
    static std::mutex m;
    return m;
}

std::vector<StandInSourceCall>& record()
{
    static std::vector<StandInSourceCall> calls;
    return calls;
}

void addCall(const StandInSourceCall& call)
{
    std::lock_guard<std::mutex> lock(recordMutex());
    record().push_back(call);
}

class StandInSource2 : public MMSource2 {
public:
    StandInSource2(SourceType type, const char* kind, TopLevel* topLevel, const std::string& syncVar)
        : MMSource2(type)
    {
        m_oCall.kind = kind;
        m_oCall.topLevel = topLevel;
        m_oCall.syncVar = syncVar;
        addCall(m_oCall);
    }

    bool isOpen() const override { return false; }
    DemuxStatus demuxToTime(ticks, ticks, const UTCClockValue&, ticks, Container*) override { return DEMUX_FAILED; }
    URI uri() const override { return m_oCall.uri; }

    bool open(const std::shared_ptr<ResAc>& resAc, const ContentType& type, const std::string& device, bool& hasVideo,
              bool& hasAudio, ticks delay, uint32_t fpsNum, uint32_t fpsDen, int32_t program, int32_t audioPID,
              int32_t videoPID, int32_t subtitlesPID, const std::string& audio, const std::string& subtitles,
              Container*) override
    {
        hasVideo = false;
        hasAudio = false;
        StandInSourceCall c = m_oCall;
        c.opened = true;
        c.uri = resAc ? resAc->effectiveURI() : URI();
        c.contentType = type.mimeType();
        c.deviceType = device;
        c.audioDelay = delay;
        c.fpsNum = fpsNum;
        c.fpsDen = fpsDen;
        c.program = program;
        c.audioPID = audioPID;
        c.videoPID = videoPID;
        c.subtitlesPID = subtitlesPID;
        c.audio = audio;
        c.subtitles = subtitles;
        addCall(c);
        QOVLOG_INFO(mediaLogger(), "no %s source in this build", m_oCall.kind.c_str());
        return false;
    }

    bool open(const URI& target, const std::string& contentType, const std::string& device, bool wantAudio,
              bool wantVideo, ticks delay, ticks buffering, StreamingTransport transport,
              StreamingPacketization packetization, uint32_t fpsNum, uint32_t fpsDen, int32_t program,
              int32_t audioPID, int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
              const std::string& subtitles, Container*) override
    {
        StandInSourceCall c = m_oCall;
        c.opened = true;
        c.uriForm = true;
        c.uri = target;
        c.contentType = contentType;
        c.deviceType = device;
        c.wantAudio = wantAudio;
        c.wantVideo = wantVideo;
        c.audioDelay = delay;
        c.buffering = buffering;
        c.transport = transport;
        c.packetization = packetization;
        c.fpsNum = fpsNum;
        c.fpsDen = fpsDen;
        c.program = program;
        c.audioPID = audioPID;
        c.videoPID = videoPID;
        c.subtitlesPID = subtitlesPID;
        c.audio = audio;
        c.subtitles = subtitles;
        addCall(c);
        QOVLOG_INFO(mediaLogger(), "no %s source in this build", m_oCall.kind.c_str());
        return false;
    }

private:
    StandInSourceCall m_oCall;
};

} // namespace

std::vector<StandInSourceCall> takeStandInSourceCalls()
{
    std::lock_guard<std::mutex> lock(recordMutex());
    std::vector<StandInSourceCall> calls;
    calls.swap(record());
    return calls;
}

MMSource2* standInRTSPSource2Factory(TopLevel* topLevel, const std::string& syncVar)
{
    return new StandInSource2(MMSource2::SOURCE_LIVE, "rtsp", topLevel, syncVar);
}

} // namespace svg
