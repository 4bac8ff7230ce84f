// The CEC back-end's view of the system: the adapter node (open, the six CEC requests, poll,
// fstat) and udev's "cec" devices (enumeration and hot-plug monitor). The system versions call
// the kernel and libudev; tests put a scripted adapter in their place (testing/FakeCec.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace comport::internal {

class CecIo {
public:
    virtual ~CecIo();
    // As the system calls: -1 with errno on failure.
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    // CEC_ADAP_G_CAPS, CEC_S_MODE, CEC_ADAP_S_LOG_ADDRS, CEC_TRANSMIT, CEC_RECEIVE, CEC_DQEVENT.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMS) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;

    static std::shared_ptr<CecIo> system();
};

// One udev device of subsystem "cec"; an empty text is a value udev did not give.
struct UdevDevice {
    std::string syspath;
    std::string devnode;
    std::string devpath;
    std::string action;
    dev_t devnum = 0;
};

class UdevSource {
public:
    virtual ~UdevSource();
    // The devices of subsystem "cec" in udev's order; false when the enumeration failed.
    virtual bool enumerate(std::vector<UdevDevice>& devices) = 0;
    // A device made from a system path; false when udev knows none.
    virtual bool fromSyspath(const std::string& syspath, UdevDevice& device) = 0;
    // Starts the monitor of "cec" devices; its descriptor, -1 when it cannot run.
    virtual int startMonitor() = 0;
    // One monitor event; false when none could be received.
    virtual bool receive(UdevDevice& device) = 0;
    virtual void stopMonitor() = 0;

    static std::unique_ptr<UdevSource> system();
};

} // namespace comport::internal
