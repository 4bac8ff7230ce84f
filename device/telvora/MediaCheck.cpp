#include "device/telvora/MediaCheck.h"

#include "device/resac/ContentType.h"
#include "device/resac/MimeConvert.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/telvora/internal/MediaProbeModule.h"
#include "device/telvora/internal/OfflineLog.h"
#include "device/telvora/internal/PrivateTempDir.h"
#include "utils/JSON.h"
#include "utils/QOVModule.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

namespace {

// An accessor that reaches its end closes itself, and a closed one reads again from its first
// byte: the demuxer asks again after an end, so the end is kept here until the next seek, or a
// probe of a short file would read it over and over for ever.
struct Stream {
    ResAc* res;
    bool atEnd = false;
};

int readStream(void* opaque, uint8_t* buffer, int size)
{
    auto* s = static_cast<Stream*>(opaque);
    if (s->atEnd)
        return 0;
    try {
        size_t n = s->res->read(buffer, static_cast<size_t>(size), false);
        s->atEnd = n == 0;
        return static_cast<int>(n);
    } catch (const std::exception&) {
        return -1;
    }
}

int64_t seekStream(void* opaque, int64_t offset, int whence)
{
    auto* s = static_cast<Stream*>(opaque);
    s->atEnd = false;
    try {
        switch (whence) {
        case SEEK_SET:
            return s->res->seek(offset, Resource::FROM_START);
        case SEEK_CUR:
            return s->res->seek(offset, Resource::FROM_CURRENT);
        case SEEK_END:
            return s->res->seek(offset, Resource::FROM_END);
        default:
            return -1;
        }
    } catch (const std::exception&) {
        return -1;
    }
}

int64_t streamSize(void* opaque)
{
    auto* s = static_cast<Stream*>(opaque);
    try {
        return s->res->isLengthKnown() ? static_cast<int64_t>(s->res->length()) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// Limits of a target model.
struct Limits {
    int maxWidth, maxHeight;
    double maxFrameRate;
    int maxChannels;
    std::set<std::string> video;
};

const Limits& limitsOf(ProjectTarget target)
{
    static const Limits model2{1920, 1080, 60.5, 8, {"h264", "mpeg2video", "mpeg4", "mjpeg", "vc1", "wmv3", "vp8"}};
    static const Limits model3{
        3840, 2160, 60.5, 8, {"h264", "hevc", "av1", "vp9", "mpeg2video", "mpeg4", "mjpeg", "vc1", "wmv3", "vp8"}};
    return target == TargetModel3 ? model3 : model2;
}

const std::set<std::string>& audioCodecs()
{
    static const std::set<std::string> s{"aac",       "mp3",       "mp2",       "ac3",    "eac3",
                                         "dts",       "opus",      "vorbis",    "flac",   "wmav2",
                                         "pcm_s16le", "pcm_s16be", "pcm_s24le", "pcm_u8", "pcm_f32le"};
    return s;
}

} // namespace

bool checkMediaForPlayer(ProjectTarget target, const std::shared_ptr<ResAc>& resource, const ContentType&,
                         MediaCheckResult& result)
{
    const MediaProbeModule* module = QOVModule::get<MediaProbeModule>("mediacheck-ffmpeg");
    if (!module || !module->probe)
        throw std::runtime_error("the media probe of this installation is missing");
    resource->get(ResAc::GET_DEFAULT);
    Stream stream{resource.get()};
    MediaProbeInput input;
    input.opaque = &stream;
    input.read = readStream;
    input.seek = seekStream;
    input.size = streamSize;
    MediaProbeResult probe;
    if (!module->probe(input, probe))
        return false;
    if (probe.durationNs > 0)
        result.duration = svg::ClockValue(svg::ticks(probe.durationNs));

    const Limits& limits = limitsOf(target);
    std::string description = probe.container;
    if (probe.video.present && !probe.video.attachedPicture) {
        const MediaProbeStream& p = probe.video;
        const char* name = p.codec.c_str();
        double fps = p.frameRate;
        result.hasVideo = true;
        description += strfmt(", video %s %dx%d %.3g fps", name, p.width, p.height, fps);
        if (!limits.video.count(p.codec))
            result.videoError = strfmt("Video codec '%s' is not supported by the target player", name);
        else if (p.width > limits.maxWidth || p.height > limits.maxHeight)
            result.videoError = strfmt("Video resolution %dx%d exceeds the target player's %dx%d", p.width, p.height,
                                       limits.maxWidth, limits.maxHeight);
        else if (fps > limits.maxFrameRate)
            result.videoError = strfmt("Video frame rate %.3g exceeds the target player's 60", fps);
        else
            result.videoAccepted = true;
    }
    if (probe.audio.present) {
        const MediaProbeStream& p = probe.audio;
        const char* name = p.codec.c_str();
        int channels = p.channels;
        result.hasAudio = true;
        description += strfmt(", audio %s %d Hz %d channels", name, p.sampleRate, channels);
        if (!audioCodecs().count(p.codec))
            result.audioError = strfmt("Audio codec '%s' is not supported by the target player", name);
        else if (channels > limits.maxChannels)
            result.audioError =
                strfmt("Audio with %d channels exceeds the target player's %d", channels, limits.maxChannels);
        else
            result.audioAccepted = true;
    }
    result.description = description;
    return result.hasVideo || result.hasAudio || probe.streams > 0;
}

std::string mediaCheckJSON(bool ok, const std::string& error, const std::string& description, double seconds)
{
    std::string out = "{\n";
    out += strfmt("\t\"ok\": %s,\n", ok ? "true" : "false");
    out += "\t\"error\": ";
    JSON::escapeString(out, error.c_str());
    out += ",\n\t\"description\": ";
    JSON::escapeString(out, description.c_str());
    out += ",\n";
    // %g in the C locale whatever the process locale: JSON has no decimal comma.
    char number[64];
    std::snprintf(number, sizeof number, "%g", seconds);
    for (char* c = number; *c; ++c)
        if (*c == ',')
            *c = '.';
    out += strfmt("\t\"dur\": %s\n", number);
    out += "}\n";
    return out;
}

int mediacheck_main(int argc, char** argv)
{
    configureOfflineLog("configureMediaCheckLog");
    ResourceFactoryConfig fc;
    fc.enable = false;
    PrivateTempDir tempDir("/var/tmp/mediacheck/");
    fc.tempDir = tempDir.path();
    fc.proxyFile = "/etc/network/qovproxy.conf";
    ProjectTarget target = TargetModel2;
    URI workDir;
    std::string mime;
    const char* file = nullptr;
    for (int i = 0; i < argc && !file; ++i) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a[0] != '-') {
            file = a;
        } else if (std::strcmp(a, "-d") == 0) {
            if (!hasValue) {
                QOVLOG_ERROR(pAppLogger, "Option -d on the command line for mediacheck mode needs an argument");
                continue;
            }
            workDir = URI::fromFileName(argv[++i]);
            URI::Path p = workDir.getPath();
            p.setDirectory(true);
            workDir.setPath(p);
            QOVLOG_DEBUG(pAppLogger, "Work directory URI set to: %s", workDir.toUserString().c_str());
        } else if (std::strcmp(a, "-t") == 0) {
            if (!hasValue) {
                QOVLOG_ERROR(pAppLogger, "Option -t on the command line for mediacheck mode needs an argument");
                continue;
            }
            std::string id = argv[++i];
            if (id == kModelIdentifier2)
                target = TargetModel2;
            else if (id == kModelIdentifier3)
                target = TargetModel3;
            QOVLOG_DEBUG(pAppLogger, "Target set to: %s",
                         target == TargetModel3 ? kModelIdentifier3 : kModelIdentifier2);
        } else if (std::strcmp(a, "-m") == 0) {
            if (!hasValue) {
                QOVLOG_ERROR(pAppLogger, "Option -m needs the mime type as argument");
                continue;
            }
            mime = argv[++i];
        } else {
            QOVLOG_ERROR(pAppLogger, "Unknown option on the command line for mediacheck mode: %s", a);
        }
    }
    if (!file) {
        QOVLOG_ERROR(pAppLogger, "No source file specified on command line");
        return 0;
    }
    if (!QOVSerial::load())
        QOVLOG_WARN(pAppLogger, "an error occurred loading device serial number and identifiers");
    URI media = URI::fromFileName(file);
    media.resolve(workDir);

    // FFmpeg's logging and tables, as the engine's start-up sets them up; the check calls FFmpeg
    // at once, so its module is opened now to route FFmpeg's log from the start.
    svg::initFFMPEGSource2();
    svg::openFFMPEGModule();
    MediaCheckResult r;
    bool found = false;
    bool ok = false;
    std::string error;
    std::unique_ptr<ResourceFactory> factory;
    try {
        factory = std::make_unique<ResourceFactory>(&fc, "");
        std::shared_ptr<ResAc> res = factory->newResAc(media, URI::Empty, -1, ResourceOptions());
        if (mime.empty())
            mime = MimeConvert::ms_oConverter.getMimeType(media.getPath().lastSegmentName());
        ContentType type(mime);
        found = checkMediaForPlayer(target, res, type, r);
        res->close();
        res.reset();
        if (!found) {
            error = "No media found";
        } else if (r.hasVideo) {
            ok = r.videoAccepted;
            if (!ok)
                error = r.videoError.empty() ? "Video codec not recognized" : r.videoError;
        } else if (r.hasAudio) {
            ok = r.audioAccepted;
            if (!ok)
                error = r.audioError.empty() ? "Audio codec not recognized" : r.audioError;
        } else {
            error = "Media does not contain audio or video";
        }
    } catch (const std::exception& e) {
        QOVLOG_ERROR(pAppLogger, "Cannot open resource '%s' for mediacheck: %s", media.toUserString().c_str(),
                     e.what());
        ok = false;
        error = "Cannot open media";
    }
    factory.reset();
    svg::finiFFMPEGSource2();
    double seconds = r.duration.isResolved() ? static_cast<double>(r.duration.ticks.count()) * 1e-9 : 0;
    std::string out = mediaCheckJSON(ok, error, r.description, seconds);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}
