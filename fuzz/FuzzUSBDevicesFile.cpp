// The kernel's USB devices file with any content, read for the strings of a USB hiddev device.
#include "device/comportfsm/LinuxHIDDev.h"
#include "device/comportfsm/testing/FakeHiddev.h"
#include "fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Writes the input to a scratch file whose path is made once per process, gives that file to a
// newly built fake device as its USB devices list, then opens the device and traps if a string
// read is longer than 256 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string file = [] {
        std::string templ = fuzz::scratchFolder() + "/fuzz-usb-devices-XXXXXX";
        // mkstemp replaces the X characters inside templ, so templ holds the real path afterwards.
        const int fd = mkstemp(templ.data());
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(templ);
    }();
    // Mode "w" truncates, so no tail of a longer earlier input remains.
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes; otherwise the open below could find the file short or
    // empty.
    std::fclose(f);
    auto io = std::make_shared<comport::sim::FakeHiddev>();
    io->setUSBDevicesFiles({file});
    comport::sim::FakeHiddev::Node node;
    node.device = std::make_shared<comport::sim::FakeHiddev::Device>();
    node.device->info.busnum = 1;
    node.device->info.devnum = 2;
    node.device->info.vendor = 0x1234;
    node.device->info.product = 0x5678;
    node.device->info.version = 0x1203;
    io->addNode("/dev/usb/hiddev0", node);
    comport::LinuxHIDDev dev(io);
    comport::Automaton::HIDDeviceVector made;
    (void)dev.open("/dev/usb/hiddev0", made); // no collections: only the strings are read
    if (dev.manufacturer().size() > 256 || dev.product().size() > 256 || dev.serialNumber().size() > 256)
        __builtin_trap();
    return 0;
}
