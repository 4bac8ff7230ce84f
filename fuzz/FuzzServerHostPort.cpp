// MQTT server texts from arbitrary bytes: either a host with a port in 1..65535 or an
// invalid-argument reason, never anything else.
#include "cloudtether/src/ServerHostPort.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        ServerHostPort s(text);
        if (s.host.empty() || s.port < 1 || s.port > 65535)
            __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
