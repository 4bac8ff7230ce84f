// Framebuffer handle texts as the display-manager daemon's id files hold them, taken over on the
// stand-in card: numbers, signs, blanks, overlong and out-of-range values.
#include "fuzz/FuzzScratch.h"
#include "modeset/DrmDevice.h"
#include "modeset/testing/FakeCard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class NullLogger : public flog::Logger {
public:
    void logMessageAtLevel(flog::LogLevel, const std::string&) override {}
};

struct Card {
    Card()
    {
        std::string tmpl = fuzz::scratchFolder() + "/qov-fuzz-fbhandle-XXXXXX";
        dir = mkdtemp(tmpl.data()) ? tmpl : fuzz::scratchFolder();
        modeset::DrmDevice::setCardDirectory(dir);
        card = std::make_unique<modeset::testing::FakeCard>(dir);
        card->addConnector({});
        card->addForeignFB(8, 8, true, 42);
        card->addForeignFB(8, 8, false, 7);
        device = std::make_shared<modeset::DrmDevice>(0, &log);
        device->open(std::chrono::seconds(0), false);
    }
    ~Card()
    {
        device.reset();
        card.reset();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    NullLogger log;
    std::unique_ptr<modeset::testing::FakeCard> card;
    std::shared_ptr<modeset::DrmDevice> device;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Card c;
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto fb = c.device->getImage(text);
        if (fb->handle() != "42" && fb->handle() != "7")
            __builtin_trap(); // only the card's framebuffers can be taken over
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const std::system_error&) {
    }
    return 0;
}
