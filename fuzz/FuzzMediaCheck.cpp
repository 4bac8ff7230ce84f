// The media check over arbitrary bytes: container probing and stream judging through the
// accessor-backed I/O of the check.
#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/telvora/MediaCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ResourceFactoryConfig config = [] {
        ResourceFactoryConfig c;
        c.enable = false;
        c.tempDir = "/tmp/fuzz-mediacheck/";
        return c;
    }();
    static ResourceFactory factory(&config, "");
    try {
        URI uri = URI::fromData(std::vector<uint8_t>(data, data + size), "video/mp4");
        auto res = factory.newResAc(uri, URI::Empty, -1, ResourceOptions());
        MediaCheckResult r;
        checkMediaForPlayer(TargetModel2, res, ContentType("video/mp4"), r);
        res->close();
    } catch (const std::exception&) {
    }
    return 0;
}
