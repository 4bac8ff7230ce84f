// smil_timeline_dump: plays an SVG or SMIL document without painting and prints the begin, repeat
// and end events of its timed elements, one line each: "<seconds>s <id> begin|repeat <n>|end".
//   smil_timeline_dump doc.svg [--until 20s]
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/testing/TimelineHarness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int usage()
{
    std::cerr << "usage: smil_timeline_dump document [--until clock-value]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    int64_t until = 20LL * 1000000000LL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--until") == 0 && i + 1 < argc) {
            svg::ClockValue v;
            if (!v.parse(argv[++i], true, false) || !v.isResolved())
                return usage();
            until = v.ticks.count();
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path)
        return usage();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "smil_timeline_dump: cannot read " << path << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    smiltest::Timeline timeline;
    if (!timeline.open(text.str(), ("file://" + std::string(path[0] == '/' ? "" : "/") + path).c_str())) {
        std::cerr << "smil_timeline_dump: " << path << " does not open as a document\n";
        return 1;
    }
    timeline.runUntil(until);
    std::fputs(timeline.transcript(until).c_str(), stdout);
    return 0;
}
