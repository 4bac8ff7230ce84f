// Modelines and video-mode database text from bytes; parsed lines go back through the printer.
#include "modeset/VidMode.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {
// Gives the same text to two readers, the single modeline parser and the database loader, and
// prints the modes they yield.
class NullLogger : public flog::Logger {
public:
    NullLogger() { debug = true; }
    void logMessageAtLevel(flog::LogLevel, const std::string&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    NullLogger log;
    // A refused modeline skips the refresh and print of m, yet the text still reaches the database
    // loader; any other exception type ends the run.
    try {
        drmModeModeInfo m;
        modeset::parse_modeline(m, text);
        modeset::get_mode_vrefresh(m);
        modeset::vidmode_modeline_str(m);
    } catch (const std::invalid_argument&) {
    }
    std::vector<drmModeModeInfo> db;
    modeset::load_vidmode_db_text(text, db, log);
    for (const auto& m : db)
        modeset::vidmode_modeline_str(m);
    return 0;
}
