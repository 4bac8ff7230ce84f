#include "device/telvora/MediaCheck.h"

#include "device/resac/ContentType.h"
#include "device/resac/MimeConvert.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/telvora/internal/OfflineLog.h"
#include "device/telvora/internal/PrivateTempDir.h"
#include "utils/JSON.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <cstdio>
#include <cstring>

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

    // FFmpeg's logging and tables, as the engine's start-up sets them up; the demux source of
    // the check opens FFmpeg's module with the file.
    svg::initFFMPEGSource2();
    bool videoOK = false, hasVideo = false, audioOK = false, hasAudio = false, warning = false;
    std::string videoError, audioError, description;
    svg::ClockValue duration{svg::ClockValue::Unresolved, svg::ticks(0)};
    int width = 0, height = 0;
    bool ok = false;
    std::string error;
    std::unique_ptr<ResourceFactory> factory;
    try {
        factory = std::make_unique<ResourceFactory>(&fc, "");
        std::shared_ptr<ResAc> res = factory->newResAc(media, URI::Empty, -1, ResourceOptions());
        // Opening the accessor reads the file's state: a file that is not there cannot be opened.
        res->get(ResAc::GET_DEFAULT);
        if (mime.empty())
            mime = MimeConvert::ms_oConverter.getMimeType(media.getPath().lastSegmentName());
        ContentType type(mime);
        const bool found = checkMediaForPlayer(target, res, type, videoOK, hasVideo, videoError, audioOK, hasAudio,
                                               audioError, description, duration, warning, width, height);
        res->close();
        res.reset();
        if (!found) {
            error = "No media found";
        } else if (hasVideo) {
            ok = videoOK;
            if (!ok)
                error = videoError.empty() ? "Video codec not recognized" : videoError;
        } else if (hasAudio) {
            ok = audioOK;
            if (!ok)
                error = audioError.empty() ? "Audio codec not recognized" : audioError;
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
    double seconds = duration.isResolved() ? static_cast<double>(duration.ticks.count()) * 1e-9 : 0;
    std::string out = mediaCheckJSON(ok, error, description, seconds);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    svg::finiFFMPEGSource2();
    return 0;
}
