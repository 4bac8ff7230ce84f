// The system hiddev layer.
#include "device/comportfsm/internal/HiddevIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace comport::internal {

// Passes the hiddev calls straight to the kernel and hands out one shared object for the whole
// process.
HiddevIo::~HiddevIo() = default;

namespace {

class SystemHiddevIo final : public HiddevIo {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    // The argument is an int, so commands that take a pointer cannot go through here.
    int fcntl(int fd, int cmd, int arg) override { return ::fcntl(fd, cmd, arg); }
    int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    ssize_t read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
};

} // namespace

std::shared_ptr<HiddevIo> HiddevIo::system()
{
    // Made on the first call and shared afterwards, so setUSBDevicesFiles on it changes the list
    // for everyone who holds it.
    static const std::shared_ptr<HiddevIo> io = std::make_shared<SystemHiddevIo>();
    return io;
}

} // namespace comport::internal
