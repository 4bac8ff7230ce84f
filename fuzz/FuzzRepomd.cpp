// The repository index reader (repomd.xml) from arbitrary bytes: no crash, no network.
#include "updater/Logger.h"
#include "updater/install/Metadata.h"

#include <cstddef>
#include <cstdint>
#include <libxml/xmlerror.h>

namespace {
void quiet(void*, const char*, ...) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    updater::Logger::instance().setStderr(false);
    xmlSetGenericErrorFunc(nullptr, quiet);
    updater::MetadataMap map;
    (void)updater::parseRepomdMemory(reinterpret_cast<const char*>(data), size, map, "/cache/base/");
    return 0;
}
