#include "device/telvora/PlayOptions.h"

#include "device/svglib/smil/ClockValue.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// strtol in base 10: leading digits, trailing characters not checked.
long number(const char* text)
{
    return std::strtol(text, nullptr, 10);
}

int number32(const char* text)
{
    return static_cast<int>(static_cast<int32_t>(number(text)));
}

} // namespace

PlayOptions parsePlayOptions(int argc, const char* const* argv)
{
    PlayOptions o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        int left = argc - 1 - i; // arguments after this one
        bool valueMissing = false; // an option word whose values do not all follow
        auto is = [&](const char* word, int values) {
            if (std::strcmp(a, word) != 0)
                return false;
            valueMissing = left < values;
            return !valueMissing;
        };
        auto bad = [&](int values) {
            std::string text;
            for (int k = i - values + 1; k <= i; ++k)
                text += (text.empty() ? "" : " ") + std::string(argv[k]);
            o.malformed.push_back({a, text});
            o.usageWanted = true;
        };
        if (a[0] != '-') {
            if (i == argc - 1)
                o.configFile = a;
            else
                o.usageWanted = true;
            break;
        }
        if (is("-daemon", 0)) {
            o.daemon = true;
        } else if (is("-no-switch", 0)) {
            o.noSwitch = true;
        } else if (is("-mtrace", 0)) {
            o.memoryTrace = true;
        } else if (is("-mbreak", 1)) {
            if (number(argv[++i]) <= 0)
                bad(1);
        } else if (is("-safemode", 0)) {
            o.safeMode = true;
        } else if (is("-dur", 1)) {
            // A play time is a clock value (0 included) or "indefinite": anything else would leave
            // the configuration's time (for ever, by default) in force without a word.
            o.durationText = argv[++i];
            svg::ClockValue d;
            if (!d.parse(o.durationText, true, false) || d.kind == svg::ClockValue::Media)
                bad(1);
        } else if (is("-minfactor", 1)) {
            o.minStepFactor = number32(argv[++i]);
            if (o.minStepFactor < 0)
                bad(1);
        } else if (is("-fullScreen", 0)) {
        } else if (is("-buffers", 1)) {
            o.frameBuffers = number32(argv[++i]);
            if (o.frameBuffers == 0)
                bad(1);
        } else if (is("-bpc", 1)) {
            if (number32(argv[++i]) == 0)
                bad(1);
        } else if (is("-size", 2)) {
            o.width = number32(argv[++i]);
            o.height = number32(argv[++i]);
            if (o.width < 1 || o.height < 1) {
                bad(2);
            } else if (o.width > PlayOptions::kMaxSizeSide || o.height > PlayOptions::kMaxSizeSide) {
                // No frame of that size can be made: said now, not as a failed first frame.
                bad(2);
                o.malformed.back().why = "a side is at most " + std::to_string(PlayOptions::kMaxSizeSide) + " pixels";
            }
        } else if (is("-adapter", 1)) {
            ++i;
        } else if (is("-dis", 1)) {
            std::string w = argv[++i];
            if (w == "fb" || w == "1")
                o.displayType = 1;
            else if (w == "file" || w == "2")
                o.displayType = 2;
            else if (w == "headless" || w == "3")
                o.displayType = 3;
            else if (w == "egl" || w == "8")
                o.displayType = 8;
            else
                bad(1);
        } else if (is("-noupdate", 0)) {
            o.noUpdate = true;
        } else if (is("-no-hotplug", 0)) {
            o.hotPlug = false;
        } else if (is("-fast", 0)) {
            o.fast = true;
        } else if (is("-raisesigs", 0)) {
            o.raiseSignals = true;
        } else if (is("-content", 1)) {
            o.contentSource = argv[++i];
        } else if (is("-h", 0)) {
            o.usageWanted = true;
        } else if (is("-v", 0)) {
            o.versionWanted = true;
        } else if (is("-initialDir", 1)) {
            o.initialDir = argv[++i];
        } else if (is("-netIface", 1)) {
            o.netIface = argv[++i];
        } else if (is("-streaming", 1)) {
            o.streamingFile = argv[++i];
        } else if (is("-live-preview", 1)) {
            o.livePreviewFile = argv[++i];
        } else if (is("-stage", 1)) {
            o.stage = argv[++i];
            o.stageGiven = true;
        } else {
            // Anything else starting with '-' is ignored; start-up names it in one warning.
            o.ignored.push_back({a, valueMissing});
        }
    }
    return o;
}

std::string usageText()
{
    static const char* const pieces[] = {
        "telvora [options] [config.xml]\n",
        "special mode options:\n",
        "\t-preview enter preview mode\n",
        "\t-mediacheck enter mediacheck mode\n",
        "\t-h print this help message and exit\n",
        "\t-v print version string and exit\n",
        "\nplay mode options:\n",
        "\t-daemon daemonize\n",
        "\t-safemode run in safe mode\n",
        "\t-mtrace trace memory allocations for leak detection\n",
        "\t-mbreak <n> break after the nth call to malloc\n",
        "\t-dur <dur> override duration\n",
        "\t-minfactor <n> override minimum step factor\n",
        "\t-fullScreen activate full screen mode\n",
        "\t-buffers <n> set number of frame buffers\n",
        "\t-size <w> <h> override display size\n",
        "\t-adapter <n> select nth display adapter, 0 means primary\n",
        "\t-bpc <n> set number of bits per channel\n",
        "\t-dis override display type\n",
        "\t\t-dis fb use framebuffer API\n",
        "\t\t-dis file output to file\n",
        "\t\t-dis headless no output\n",
        "\t\t-dis v4l2 <dur> <ar> use framebuffer v4l2 API with specified frame duration and aspect ratio\n",
        "\t\t-dis gl use open gl API\n",
        "\t-noupdate force rendering each frame regardless of timings\n",
        "\t-fast force use of fast play mode\n",
        "\t-raisesigs do not call exit() on kill signal\n",
        "\t-content <dir> set alternative content source\n",
        "\t-streaming <file> set alternative streaming configuration file\n",
        "\t-live-preview <file> set alternative live preview configuration file\n",
        "\t-stage <stage> use alternative cloud stage\n",
    };
    std::string out;
    for (const char* p : pieces)
        out += p;
    return out;
}

std::string malformedText(const PlayOptions& options)
{
    std::string out;
    for (const PlayOptions::Malformed& m : options.malformed)
        out += "telvora: malformed value '" + m.value + "' of option " + m.option +
               (m.why.empty() ? "" : " (" + m.why + ")") + "\n";
    return out;
}

std::string ignoredLinesText(const PlayOptions& options)
{
    std::string out;
    for (const PlayOptions::Ignored& i : options.ignored)
        out += "telvora: " + ignoredText(i) + "\n";
    return out;
}

std::string ignoredText(const PlayOptions::Ignored& ignored)
{
    return ignored.valueMissing ? "Ignoring option '" + ignored.word + "': not enough values follow it"
                                : "Ignoring unknown option '" + ignored.word + "'";
}

void printUsage(FILE* out)
{
    std::string text = usageText();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

URI fromWorkingDirectory(const URI& given)
{
    // Absolute names, and URIs of another scheme or with a host, stay as they are.
    if (given.isEmpty() || given.getPath().isAbsolute() || !given.getHostName().empty() ||
        (!given.getScheme().empty() && given.getScheme() != "file"))
        return given;
    std::vector<char> cwd(PATH_MAX + 1);
    if (!getcwd(cwd.data(), cwd.size()))
        return given;
    // The directory in the name's own form (a bare path, or a "file" URI), so that the result
    // reads as an absolute name of that form.
    const std::string dir = std::string(cwd.data()) + "/";
    URI out = given;
    out.resolve(given.getScheme().empty() ? URI(URI::Path::fromFileName(dir)) : URI::fromFileName(dir));
    return out;
}
