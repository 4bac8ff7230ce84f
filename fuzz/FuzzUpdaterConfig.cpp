// The updater's configuration and proxy files from arbitrary bytes: no crash, no network, no DTD.
#include "updater/Logger.h"
#include "updater/UpdaterConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    updater::Logger::instance().setStderr(false);
    std::string text(reinterpret_cast<const char*>(data), size);
    updater::UpdaterConfig config;
    updater::initConfig(config);
    (void)updater::parseConfigText(config, text, false, "fuzz");
    (void)updater::parseConfigText(config, text, true, "fuzz");
    updater::parseProxyText(config, text);
    return 0;
}
