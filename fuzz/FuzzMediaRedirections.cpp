// Redirection files fetched from the network: the ASX scanner, the RAM reader and the bounded
// whole-resource read. A target is empty or has a scheme a live source plays; a read past the
// bound fails and leaves no text.
#include "device/resac/ResAcData.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/internal/Redirections.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const URI asx = svg::scanASX(text);
    if (!svg::isEmptyTarget(asx) && !svg::MMSource2::isGStreamerScheme(asx.getScheme()) &&
        !svg::MMSource2::isRTSPScheme(asx.getScheme()))
        std::abort();
    const URI ram = svg::parseRAM(text);
    (void)ram.toUserString(false);

    std::vector<uint8_t> bytes(data, data + size);
    auto resAc = std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string("text/plain")),
                                             URI(), -1);
    std::string read;
    const size_t limit = size / 2 + 1;
    const bool ok = svg::readWholeResource(*resAc, read, limit);
    if (ok != (size <= limit) || (ok && read != text) || (!ok && !read.empty()))
        std::abort();
    return 0;
}
