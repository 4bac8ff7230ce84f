// telvora-scripted-pointer: the player program with a scripted pointer in place of the input
// devices, for tests that need a person's press (a page lets a script open a list only in answer
// to one). Its own option `-pointer FILE` (taken out before the player sees the command line)
// names a file of lines "T down|up X Y": at document time T seconds the left button goes down or
// up at output pixel (X, Y). Blank lines and lines opening with '#' are skipped; a malformed line
// stops the program before the player starts. Everything else is telvora's.
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svgrender/InputEventSource.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/telvora/TelvoraMain.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Step {
    svg::ticks at{};
    bool down = false;
    int x = 0, y = 0;
};

std::vector<Step> g_vSteps;

// Hands each step to the renderer once the document reached its time, in the file's order.
class ScriptedPointer : public InputEventSource {
public:
    bool open(bool systemOnly) override
    {
        // A configuration without user events gets none, as from the real devices.
        m_bSystemOnly = systemOnly;
        return true;
    }
    void close() override {}
    void pushEvents(RenderControl* render) override
    {
        if (m_bSystemOnly || !render)
            return;
        const svg::ticks now = render->documentTime();
        while (m_nNext < g_vSteps.size() && g_vSteps[m_nNext].at <= now) {
            const Step& s = g_vSteps[m_nNext++];
            // The modifiers carry the buttons held before the event, as the devices' do.
            const int held = m_bDown ? 0x100 : 0;
            render->postUIEvent(s.down ? svg::EventTrigger::mouseDown(svg::UTCClockValue::now(), svg::EventTrigger::LEFT,
                                                                      s.x, s.y, held)
                                       : svg::EventTrigger::mouseUp(svg::UTCClockValue::now(), svg::EventTrigger::LEFT,
                                                                    s.x, s.y, held));
            m_bDown = s.down;
        }
    }
    bool hasKeyboard() override { return false; }

private:
    bool m_bSystemOnly = false;
    bool m_bDown = false;
    size_t m_nNext = 0;
};

bool readSteps(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "telvora-scripted-pointer: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#')
            continue;
        double t = 0;
        std::string kind, rest;
        Step s;
        try {
            t = std::stod(first);
        } catch (...) {
            t = -1;
        }
        if (t < 0 || !(words >> kind >> s.x >> s.y) || (kind != "down" && kind != "up") || (words >> rest)) {
            std::fprintf(stderr, "telvora-scripted-pointer: %s:%d: not \"T down|up X Y\"\n", path.c_str(), number);
            return false;
        }
        s.at = std::chrono::duration_cast<svg::ticks>(std::chrono::duration<double>(t));
        s.down = kind == "down";
        g_vSteps.push_back(s);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-pointer") == 0 && i + 1 < argc) {
            if (!readSteps(argv[++i]))
                return 2;
            continue;
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    SVGPlayer::ms_pfnNewInputSource = []() -> std::unique_ptr<InputEventSource> {
        return std::make_unique<ScriptedPointer>();
    };
    return telvora_main(int(args.size()) - 1, args.data());
}
