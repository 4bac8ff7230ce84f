// Frames from the bus, as the scripted adapter receives them, through the CEC thread's receive
// path and dispatch (answers, routing, the TV's power answers) with the clock moving between
// them. Input: frames of [length byte][bytes], a length with the top bit set also moves the
// clock by its low bits times 100 ms.
#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/comportfsm/testing/FakeCec.h"
#include "device/svglib/paint/PaintDevice.h"
#include "fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

struct Rig {
    std::shared_ptr<comport::sim::FakeCecIo> io = std::make_shared<comport::sim::FakeCecIo>();
    std::unique_ptr<comport::HdmiCecLinuxMedia> cec;
    int64_t now = 1000000;
    std::string dir;

    Rig()
    {
        std::string templ = fuzz::scratchFolder() + "/fuzz-cec-XXXXXX";
        dir = mkdtemp(templ.data()) ? templ : "";
        if (dir.empty())
            std::abort();
        comport::sim::FakeCecIo::Adapter adapter;
        adapter.name = "";
        io->addNode("/dev/cec0", adapter);
        auto udev = std::make_unique<comport::sim::FakeUdev>(*io);
        udev->addDevice(comport::internal::UdevDevice{"/sys/cec0", "/dev/cec0", "/cec0", "", adapter.rdev});
        cec = std::make_unique<comport::HdmiCecLinuxMedia>(io, std::move(udev));
        cec->setClock([this] { return now; });
        cec->setDisplayInfoPath(dir + "/display-info");
    }
    void settle()
    {
        for (int i = 0; i < 200; ++i) {
            const bool e = cec->serviceEvents();
            if (!cec->runPass() && !e)
                break;
        }
    }
};

class NoOutputs : public svg::OutputDevice {
public:
    std::vector<svg::OutputInfo> getOutputInfos() const override
    {
        std::vector<svg::OutputInfo> v;
        v.emplace_back("", true, true, 0x1000, nullptr); // matches the adapter's empty name
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NoOutputs device;
    Rig rig;
    std::vector<svg::OutputDevice*> devices{&device};
    rig.cec->init(devices);
    rig.cec->initDiscovery();
    rig.settle();
    size_t i = 0;
    while (i < size) {
        const uint8_t head = data[i++];
        if (head & 0x80) {
            rig.now += (head & 0x7f) * 100;
            rig.cec->setDisplayPowerState(head & 1);
            rig.settle();
            continue;
        }
        const size_t len = std::min<size_t>(head, size - i);
        rig.io->receive(std::vector<uint8_t>(data + i, data + i + len), (head & 0x40) ? 0 : CEC_RX_STATUS_OK);
        i += len;
        rig.settle();
    }
    rig.cec->shutdown();
    rmdir(rig.dir.c_str());
    return 0;
}
