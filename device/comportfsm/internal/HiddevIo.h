// The HID code's view of the system: hiddev nodes (open, fcntl, fstat, the HIDIOC* requests,
// read) and the kernel's USB devices file. The system version calls the kernel; tests put a
// scripted device in its place (testing/FakeHiddev.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace comport::internal {

class HiddevIo {
public:
    virtual ~HiddevIo();
    // As the system calls: -1 with errno on failure.
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int fcntl(int fd, int cmd, int arg) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual ssize_t read(int fd, void* buffer, size_t size) = 0;

    // The USB devices files, tried in order.
    const std::vector<std::string>& usbDevicesFiles() const { return m_vUSBDevicesFiles; }
    void setUSBDevicesFiles(std::vector<std::string> files) { m_vUSBDevicesFiles = std::move(files); }

    static std::shared_ptr<HiddevIo> system();

private:
    std::vector<std::string> m_vUSBDevicesFiles{"/sys/kernel/debug/usb/devices", "/proc/bus/usb/devices"};
};

} // namespace comport::internal
