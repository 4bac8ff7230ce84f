// FFmpeg is the module "media-ffmpeg": the engine's start-up does not open it, the first medium
// does (once, from the module folder), and without it a medium fails with its open error while
// the FFmpeg-backed helpers answer "nothing" instead of crashing. Each case runs in a fresh copy
// of this program, since a process opens (or misses) a module once.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/internal/FFMPEGTables.h"
#include "utils/QOVModule.h"
#include "utils/tests/LogCapture.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qovtest::mappedFiles;
using qovtest::inFreshProcess;

using namespace std::chrono_literals;

std::string clip(const std::string& name)
{
    return std::string(QOV_MEDIA_CLIPS) + "/" + name;
}

std::shared_ptr<ResAc> dataOf(const std::string& path, const std::string& mime)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)), URI(), -1);
}

bool openClip(svg::FFMPEGSource2& source, const std::string& file, const std::string& mime)
{
    bool hasVideo = false, hasAudio = false;
    return source.open(dataOf(clip(file), mime), ContentType(mime), std::string(), hasVideo, hasAudio, 0ms, 0, 0, -1,
                       -1, -1, -1, std::string(), std::string(), nullptr);
}

TEST(FFMPEGModuleTest, theStartedEngineMapsNoModuleAndTheFirstMediumMapsItOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string file = QOVModule::fileName(svg::kFFMPEGModuleName);
        // The environment started the engine (initFFMPEGSource2 included); a format test reads tables only.
        if (!svg::ffmpegDemuxerKnowsMimeType("video/mp4"))
            failures += "video/mp4 unknown; ";
        if (!mappedFiles(file).empty() || QOVModule::isLoaded(svg::kFFMPEGModuleName))
            failures += "module mapped before any medium; ";
        for (int i = 0; i < 2; ++i) {
            svg::FFMPEGSource2 source;
            if (!openClip(source, "clip.mp4", "video/mp4") || source.streams.size() != 2)
                failures += "clip.mp4 did not open with its two streams; ";
        }
        std::set<std::string> files = mappedFiles(file);
        if (files.size() != 1)
            failures += "module mapped from " + std::to_string(files.size()) + " files; ";
        else if (files.begin()->rfind(QOVModule::directory(), 0) != 0)
            failures += "module mapped from " + *files.begin() + "; ";
        if (svg::AudioFormat::getAudioTypeStr(6, 0) != "5.1")
            failures += "6 channels named '" + svg::AudioFormat::getAudioTypeStr(6, 0) + "'; ";
        return failures;
    });
}

TEST(FFMPEGModuleTest, withoutTheModuleAMediumFailsWithItsOpenErrorAndNothingCrashes)
{
    inFreshProcess([] {
        char folder[] = "/tmp/qov-no-modules-XXXXXX";
        if (!mkdtemp(folder))
            return std::string("no scratch folder");
        QOVModule::setDirectory(std::string(folder) + "/");
        std::string failures;
        {
            LogCapture log(svg::loggerName(svg::MEDIA));
            svg::FFMPEGSource2 source;
            if (openClip(source, "clip.mp4", "video/mp4"))
                failures += "opened without FFmpeg; ";
            if (!source.streams.empty())
                failures += "streams without FFmpeg; ";
            // The second medium neither retries nor crashes.
            svg::FFMPEGSource2 again;
            if (openClip(again, "clip.mkv", "video/x-matroska"))
                failures += "second medium opened without FFmpeg; ";
            const std::string text = log.text();
            if (text.find("failed opening multimedia parser on URI") == std::string::npos)
                failures += "no open error in: " + text + "; ";
        }
        if (!svg::AudioFormat::getAudioTypeStr(2, 0).empty() || svg::AudioFormat::getDefaultChannelsMask(2) != 0)
            failures += "a layout without FFmpeg; ";
        svg::finiFFMPEGSource2(); // restores nothing: FFmpeg was never opened
        svg::initFFMPEGSource2();
        std::filesystem::remove_all(folder);
        return failures;
    });
}

} // namespace
