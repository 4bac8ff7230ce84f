// Input record streams (report markers and usage events of any report, item, index, code and
// value, in reads of any size) through LinuxHIDDev::readInput on a device with a button, an
// absolute axis, a wheel and an array.
#include "device/comportfsm/LinuxHIDDev.h"
#include "device/comportfsm/testing/FakeHiddev.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

std::shared_ptr<comport::sim::FakeHiddev::Device> device()
{
    using Fake = comport::sim::FakeHiddev;
    auto d = std::make_shared<Fake::Device>();
    d->collections = {{0, 1, 0xff000001, 0}};
    Fake::Item button;
    button.usages = {0x00090001, 0x00090002};
    button.reportCount = 2;
    Fake::Item axis;
    axis.flags = HID_FIELD_VARIABLE | HID_FIELD_NULL_STATE;
    axis.logicalMax = 1000;
    axis.usages = {0xff000031};
    axis.values = {3};
    Fake::Item wheel;
    wheel.flags = HID_FIELD_VARIABLE | HID_FIELD_RELATIVE;
    wheel.logicalMin = -127;
    wheel.logicalMax = 127;
    wheel.usages = {0x00010038};
    Fake::Item array;
    array.flags = 0;
    array.reportCount = 3;
    array.logicalMin = 1;
    array.logicalMax = 8;
    array.usages = {0xff000041, 0xff000042, 0xff000043, 0xff000044};
    d->reports = {{HID_REPORT_TYPE_INPUT, 1, {button, axis, wheel, array}}, {HID_REPORT_TYPE_INPUT, 2, {wheel}}};
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto io = std::make_shared<comport::sim::FakeHiddev>();
    comport::sim::FakeHiddev::Node node;
    node.device = device();
    io->addNode("/dev/usb/hiddev0", node);
    auto dev = std::make_shared<comport::LinuxHIDDev>(io);
    comport::Automaton::HIDDeviceVector made;
    if (dev->open("/dev/usb/hiddev0", made) != 1)
        return 0;
    // Records of 7 bytes: type, id, item (0xff: marker), index, code, value (2); a zero type byte
    // with the top bit set ends a read.
    std::vector<hiddev_usage_ref> chunk;
    for (size_t i = 0; i + 7 <= size; i += 7) {
        const uint8_t* r = data + i;
        if (r[0] == 0x80) {
            io->queueRead("/dev/usb/hiddev0", chunk);
            chunk.clear();
            continue;
        }
        hiddev_usage_ref u{};
        u.report_type = r[0] % 4;
        u.report_id = r[1] % 4;
        u.field_index = r[2] == 0xff ? HID_FIELD_INDEX_NONE : r[2] % 6;
        u.usage_index = r[3] % 6;
        u.usage_code = 0xff000000u | r[4];
        u.value = static_cast<int16_t>(r[5] << 8 | r[6]);
        chunk.push_back(u);
        if (chunk.size() == 64) {
            io->queueRead("/dev/usb/hiddev0", chunk);
            chunk.clear();
        }
    }
    if (!chunk.empty())
        io->queueRead("/dev/usb/hiddev0", chunk);
    std::vector<svg::ReportPtr> reports;
    uint64_t counter = 0;
    (void)dev->readInput(reports, &counter);
    if (reports.size() != counter)
        __builtin_trap();
    return 0;
}
