/*
 * Passes device calls on to the system and leaves errno as the system set it. Callers go through
 * current(), which picks the installed device or else one shared static instance.
 */
#include "device/svglib/media/V4L2Device.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace svg {

V4L2Device* V4L2Device::ms_pDevice = nullptr;

V4L2Device::~V4L2Device() = default;

std::string V4L2Device::realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

int V4L2Device::open(const char* path, int flags)
{
    return ::open(path, flags);
}

// Repeats a call that a signal interrupted, so that EINTR does not reach the frame handler, which
// would take it for a capture error and shut down.
int V4L2Device::ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

void* V4L2Device::mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(nullptr, length, prot, flags, fd, offset);
}

int V4L2Device::munmap(void* address, size_t length)
{
    return ::munmap(address, length);
}

int V4L2Device::close(int fd)
{
    return ::close(fd);
}

int V4L2Device::fstat(int fd, struct stat* st)
{
    return ::fstat(fd, st);
}

V4L2Device& V4L2Device::current()
{
    static V4L2Device s_system;
    return ms_pDevice ? *ms_pDevice : s_system;
}

} // namespace svg
