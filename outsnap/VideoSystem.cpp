/*
 * Hands the device calls on to the kernel; the methods are virtual so that a test can answer
 * instead.
 */
#include "outsnap/VideoSystem.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace outsnap {

VideoSystem::~VideoSystem() = default;

int VideoSystem::open(const char* path, int flags)
{
    // O_CLOEXEC keeps the descriptor from programs started by exec. The leading :: reaches the
    // system call rather than this method.
    return ::open(path, flags | O_CLOEXEC);
}

int VideoSystem::ioctl(int fd, unsigned long request, void* arg)
{
    return ::ioctl(fd, request, arg);
}

void* VideoSystem::map(size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(nullptr, length, prot, flags, fd, offset);
}

int VideoSystem::unmap(void* addr, size_t length)
{
    return ::munmap(addr, length);
}

int VideoSystem::close(int fd)
{
    return ::close(fd);
}

} // namespace outsnap
