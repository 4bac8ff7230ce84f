// Adapter events (state changes with any address and mask, lost messages, unknown events) and
// transmit failures in any order, through the CEC back-end and its loop. Input: records of
// 8 bytes: kind, flags, physical address (2), mask (2), count, clock step.
#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/comportfsm/testing/FakeCec.h"
#include "device/svglib/paint/PaintDevice.h"
#include "fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Replays the input as a script of fixed-size records against a CEC back-end wired to a fake
// adapter, a fake udev and a settable clock. Each record injects one event, failure or power
// change, moves the clock on, then drives the back-end until it goes quiet, so a record meets the
// state left by earlier ones. The output device and scratch folder are shared between inputs; the
// rest is rebuilt for each.
class OneOutput : public svg::OutputDevice {
public:
    std::vector<svg::OutputInfo> getOutputInfos() const override
    {
        std::vector<svg::OutputInfo> v;
        v.emplace_back("card0-HDMI-A-1", true, true, 0x1000, nullptr);
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OneOutput device;
    static std::string dir = [] {
        std::string templ = fuzz::scratchFolder() + "/fuzz-cec-events-XXXXXX";
        const char* d = mkdtemp(templ.data());
        if (!d)
            std::abort();
        return std::string(d);
    }();
    auto io = std::make_shared<comport::sim::FakeCecIo>();
    comport::sim::FakeCecIo::Adapter adapter;
    io->addNode("/dev/cec0", adapter);
    auto udev = std::make_unique<comport::sim::FakeUdev>(*io);
    // The back-end takes ownership of the fake udev below, so this plain pointer is kept for
    // posting events while the back-end lives.
    auto* u = udev.get();
    udev->addDevice(comport::internal::UdevDevice{"/sys/cec0", "/dev/cec0", "/cec0", "", adapter.rdev});
    int64_t now = 1000000;
    comport::HdmiCecLinuxMedia cec(io, std::move(udev));
    cec.setClock([&] { return now; });
    cec.setDisplayInfoPath(dir + "/display-info");
    std::vector<svg::OutputDevice*> devices{&device};
    cec.init(devices);
    cec.initDiscovery();
    // A tail shorter than eight bytes is ignored: 20 bytes give two records and leave four unread.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint8_t* r = data + i;
        switch (r[0] % 6) {
        case 0:
            io->stateChange(static_cast<uint16_t>(r[2] << 8 | r[3]), static_cast<uint16_t>(r[4] << 8 | r[5]), r[1] & 3);
            break;
        case 1: {
            cec_event e{};
            e.event = r[1] % 4;
            e.flags = r[2];
            e.lost_msgs.lost_msgs = r[6];
            io->event(e);
            break;
        }
        case 2:
            // Odd flags give EINTR; even ones give EIO when divisible by 3, otherwise ENONET: 1 is
            // EINTR, 2 is ENONET, 6 is EIO.
            io->failTransmit(r[1] % 2 ? EINTR : (r[1] % 3 ? ENONET : EIO));
            break;
        case 3:
            io->failReceive(r[1] % 2 ? EIO : EINTR);
            break;
        case 4:
            u->post(comport::internal::UdevDevice{"/sys/cec0", r[1] & 1 ? "/dev/cec0" : "", r[1] & 2 ? "/cec0" : "",
                                                   r[1] & 4 ? "remove" : "add", r[1] & 8 ? adapter.rdev : 7});
            break;
        default:
            cec.setDisplayPowerState(r[1] & 1);
            break;
        }
        now += r[7] * 10;
        // runPass is called even when events were serviced, and the loop ends early once neither
        // reports work; the cap bounds a record that keeps the back-end busy.
        for (int k = 0; k < 100; ++k) {
            const bool e = cec.serviceEvents();
            if (!cec.runPass() && !e)
                break;
        }
    }
    cec.shutdown();
    return 0;
}
