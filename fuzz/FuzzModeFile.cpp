// Mode settings files from bytes.
#include "modeset/ModeFile.h"

#include <cstddef>
#include <cstdint>

namespace {
// Hands the raw bytes to the mode settings loader under a logger that drops every message.
class NullLogger : public flog::Logger {
public:
    NullLogger() { debug = true; }
    void logMessageAtLevel(flog::LogLevel, const std::string&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NullLogger log;
    // The size goes along because the input has no guaranteed terminating NUL.
    modeset::loadModeData(reinterpret_cast<const char*>(data), size, "fuzz", log);
    return 0;
}
