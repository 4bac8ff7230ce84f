// Sound-card pairing's bus paths of any device directory text, for every bus type: empty or a
// prefix of the text after "/sys/devices/".
#include "device/svglib/media/internal/UVCSource2.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& dir : {text, "/sys/devices/" + text}) {
        for (int type = 0; type <= 3; ++type) {
            const std::string path = svg::sysfsBusPathOf(dir, type);
            if (path.empty())
                continue;
            if (dir.rfind("/sys/devices/", 0) != 0 || dir.compare(13, path.size(), path) != 0)
                std::abort();
        }
    }
    return 0;
}
