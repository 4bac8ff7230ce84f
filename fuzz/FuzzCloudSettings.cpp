// The deployment's cloud settings document (API keys and token servers).
#include "device/telvora/internal/CloudSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CloudSettings s;
    parseCloudSettings(std::string(reinterpret_cast<const char*>(data), size), s);
    return 0;
}
