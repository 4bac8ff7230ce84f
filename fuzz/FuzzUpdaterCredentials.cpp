// The network credentials file as the updater reads it, from arbitrary bytes, then a lookup.
#include "updater/Logger.h"
#include "updater/downloader/NetworkCredentials.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    updater::Logger::instance().setStderr(false);
    std::string text(reinterpret_cast<const char*>(data), size);
    updater::NetworkCredentials creds("https", "repo.example", 0);
    (void)creds.loadText(text);
    while (creds.find("realm", "/base/repodata/repomd.xml")) {
    }
    return 0;
}
