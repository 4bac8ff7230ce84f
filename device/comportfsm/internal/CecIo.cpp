// The system CEC layer: the kernel's adapter nodes and libudev.
#include "device/comportfsm/internal/CecIo.h"
#include "utils/internal/UdevModule.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace comport::internal {

// Backs the two CEC interfaces with the real system calls and libudev. Enumeration yields system
// paths alone, and fromSyspath turns one of them into a full UdevDevice; startMonitor gives a
// descriptor to poll, and receive reads one event from it in that same form. The libudev
// references a method takes are dropped before it returns, except the monitor, which lives until
// stopMonitor, a restart or the destructor.
CecIo::~CecIo() = default;
UdevSource::~UdevSource() = default;

namespace {

// Holds no state. The leading :: is needed in each call: the bare name would find the member
// itself.
class SystemCecIo final : public CecIo {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    int poll(pollfd* fds, nfds_t count, int timeoutMS) override { return ::poll(fds, count, timeoutMS); }
    int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
};

// libudev gives null for a value the device lacks, and a std::string must not be built from null.
std::string text(const char* s)
{
    return s ? s : "";
}

// The strings belong to dev, so they are copied here, before the caller drops its reference.
void fill(udev_device* dev, UdevDevice& out)
{
    out.syspath = text(qov::udev().udev_device_get_syspath(dev));
    out.devnode = text(qov::udev().udev_device_get_devnode(dev));
    out.devpath = text(qov::udev().udev_device_get_devpath(dev));
    out.action = text(qov::udev().udev_device_get_action(dev));
    out.devnum = qov::udev().udev_device_get_devnum(dev);
}

class SystemUdev final : public UdevSource {
public:
    ~SystemUdev() override { stopMonitor(); }

    bool enumerate(std::vector<UdevDevice>& devices) override
    {
        udev* u = qov::udev().udev_new();
        if (!u)
            return false;
        bool ok = false;
        if (udev_enumerate* e = qov::udev().udev_enumerate_new(u)) {
            if (qov::udev().udev_enumerate_add_match_subsystem(e, "cec") >= 0 &&
                qov::udev().udev_enumerate_scan_devices(e) >= 0) {
                // A scan that finds nothing still succeeds. When a step fails, devices is left as
                // it was; otherwise the paths are appended to what it already holds.
                ok = true;
                for (udev_list_entry* entry = qov::udev().udev_enumerate_get_list_entry(e); entry;
                     entry = qov::udev().udev_list_entry_get_next(entry)) {
                    UdevDevice d;
                    d.syspath = text(qov::udev().udev_list_entry_get_name(entry));
                    devices.push_back(d);
                }
            }
            // Frees the list entries and their names too, which is why the loop copies each name
            // first.
            qov::udev().udev_enumerate_unref(e);
        }
        qov::udev().udev_unref(u);
        return ok;
    }

    bool fromSyspath(const std::string& syspath, UdevDevice& device) override
    {
        udev* u = qov::udev().udev_new();
        if (!u)
            return false;
        udev_device* d = qov::udev().udev_device_new_from_syspath(u, syspath.c_str());
        if (d) {
            fill(d, device);
            qov::udev().udev_device_unref(d);
        }
        qov::udev().udev_unref(u);
        return d != nullptr;
    }

    int startMonitor() override
    {
        stopMonitor();
        udev* u = qov::udev().udev_new();
        if (!u)
            return -1;
        // The "udev" source delivers an event after the udev daemon has processed it, so its rules
        // have already been applied to the node.
        m_pMonitor = qov::udev().udev_monitor_new_from_netlink(u, "udev");
        qov::udev().udev_unref(u); // the monitor keeps its context
        // The filter goes in before receiving is enabled, so that no event of another subsystem is
        // queued.
        if (!m_pMonitor ||
            qov::udev().udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "cec", nullptr) < 0 ||
            qov::udev().udev_monitor_enable_receiving(m_pMonitor) < 0) {
            stopMonitor();
            return -1;
        }
        // The descriptor belongs to the monitor: callers poll it but must not close it, and it is
        // gone after stopMonitor.
        const int fd = qov::udev().udev_monitor_get_fd(m_pMonitor);
        if (fd < 0)
            stopMonitor();
        return fd;
    }

    bool receive(UdevDevice& device) override
    {
        if (!m_pMonitor)
            return false;
        udev_device* d = qov::udev().udev_monitor_receive_device(m_pMonitor);
        if (!d)
            return false;
        fill(d, device);
        qov::udev().udev_device_unref(d);
        return true;
    }

    void stopMonitor() override
    {
        if (m_pMonitor)
            qov::udev().udev_monitor_unref(m_pMonitor);
        m_pMonitor = nullptr;
    }

private:
    udev_monitor* m_pMonitor = nullptr;
};

} // namespace

std::shared_ptr<CecIo> CecIo::system()
{
    return std::make_shared<SystemCecIo>();
}

std::unique_ptr<UdevSource> UdevSource::system()
{
    return std::make_unique<SystemUdev>();
}

} // namespace comport::internal
