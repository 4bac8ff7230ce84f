// comport::sim::FakeHiddev: hiddev nodes served from tables, in place of the kernel (tests,
// fuzz targets, bench). A device has collections, reports with items (field info, usage codes,
// the collection of their first usage, the values a query returns), and queued reads of
// hiddev_usage_ref records; sends (HIDIOCSUSAGES, HIDIOCSREPORT) are recorded. Each open node
// has a real pipe as its descriptor, readable while reads are queued, so poll works on it.
// Header-only; any thread (one mutex).
#pragma once

#include "device/comportfsm/internal/HiddevIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/hiddev.h>
#include <linux/input.h>

namespace comport::sim {

// Plays hiddev nodes from tables a test sets up beforehand. open copies the node and makes a pipe
// whose read end is the descriptor; queueRead adds a chunk of records and one byte to the pipe,
// and read takes one of each, so the pipe is readable while chunks wait. ioctl answers queries
// from the Device tables and records what is sent, without changing the tables.
class FakeHiddev : public internal::HiddevIo {
public:
    // One field of a report. Its position in Report::items is the field_index that requests use.
    struct Item {
        uint32_t flags = HID_FIELD_VARIABLE;
        uint32_t reportCount = 1;
        int32_t logicalMin = 0;
        int32_t logicalMax = 1;
        // For example, page 1 with id 0x30 is written 0x00010030.
        std::vector<uint32_t> usages; // usage codes (page << 16 | id)
        int collection = 0;           // of the first usage
        std::vector<int32_t> values;  // what HIDIOCGUSAGES returns
    };
    struct Report {
        unsigned type = HID_REPORT_TYPE_INPUT;
        uint32_t id = 0;
        std::vector<Item> items;
    };
    // Shared by pointer between the test, the node and its open copies, so a change shows at once
    // in open descriptors. Change it only while no call is running.
    struct Device {
        int version = HID_VERSION;
        hiddev_devinfo info{BUS_USB, 1, 2, 0, 0x1234, 0x5678, 0x0100, 1};
        std::string name = "Fake HID";
        std::string phys = "usb-0000:00:14.0-1/input0";
        std::vector<hiddev_collection_info> collections; // index, type, usage, level
        std::vector<Report> reports;
        // Keyed by the whole request number, which includes the buffer size: to fail the name
        // query, use HIDIOCGNAME(256).
        std::map<unsigned long, int> failures; // request -> errno
    };
    struct Node {
        mode_t mode = S_IFCHR | 0600;
        dev_t rdev = 0xb400;
        // When not 0, open fails with this errno.
        int openError = 0;
        bool notHiddev = false; // HIDIOCGVERSION answers ENOTTY
        std::shared_ptr<Device> device;
    };
    struct Sent {
        unsigned type;
        uint32_t id;
        uint32_t item;
        std::vector<int32_t> values;
    };

    void addNode(const std::string& path, const Node& node)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_mapNodes[path] = node;
    }
    // Records delivered by one read of the node's open descriptor.
    void queueRead(const std::string& path, std::vector<hiddev_usage_ref> records)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Only descriptors open at this moment get the records; for a path that is not open they
        // are dropped.
        for (auto& [fd, open] : m_mapOpen)
            if (open.path == path) {
                open.reads.push_back(std::move(records));
                // One byte stands for one chunk, whatever its number of records.
                const char b = 'r';
                (void)::write(open.notify, &b, 1);
            }
    }
    // The device is unplugged: reads give EOF and poll reports a hang-up.
    void unplug(const std::string& path)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& [fd, open] : m_mapOpen)
            if (open.path == path) {
                open.gone = true;
                // Closing the write end is what makes poll report the hang-up on the read end.
                // Setting notify to -1 afterwards keeps close, or a second unplug, from closing
                // that number again.
                if (open.notify >= 0)
                    ::close(open.notify);
                open.notify = -1;
            }
    }
    std::vector<Sent> usagesSent() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vUsages;
    }
    std::vector<std::pair<unsigned, uint32_t>> reportsSent() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vReports;
    }
    std::vector<int> openFlags() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vOpenFlags;
    }
    void clearSent()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vUsages.clear();
        m_vReports.clear();
    }

    // The record hiddev delivers to announce a whole report when report flags are on: its field
    // index says that it describes no single field.
    static hiddev_usage_ref marker(uint32_t id, unsigned type = HID_REPORT_TYPE_INPUT)
    {
        return hiddev_usage_ref{type, id, HID_FIELD_INDEX_NONE, 0, 0, 0};
    }
    static hiddev_usage_ref usage(uint32_t id, uint32_t item, uint32_t index, uint32_t code, int32_t value,
                                  unsigned type = HID_REPORT_TYPE_INPUT)
    {
        return hiddev_usage_ref{type, id, item, index, code, value};
    }

    int open(const char* path, int flags) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Recorded before the path is looked up, so failed attempts are in the list too.
        m_vOpenFlags.push_back(flags);
        auto it = m_mapNodes.find(path);
        if (it == m_mapNodes.end()) {
            errno = ENOENT;
            return -1;
        }
        if (it->second.openError) {
            errno = it->second.openError;
            return -1;
        }
        int fds[2];
        // A real descriptor lets the caller use the system's own poll and fcntl. Non-blocking ends
        // keep read and queueRead from hanging while they hold the lock.
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return -1;
        Open& o = m_mapOpen[fds[0]];
        o.path = path;
        o.node = it->second;
        o.notify = fds[1];
        return fds[0];
    }
    int close(int fd) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mapOpen.find(fd);
        if (it == m_mapOpen.end()) {
            errno = EBADF;
            return -1;
        }
        if (it->second.notify >= 0)
            ::close(it->second.notify);
        // The entry goes before the descriptor is closed, with the lock held throughout, so a
        // number the kernel hands out again cannot meet the old entry.
        m_mapOpen.erase(it);
        return ::close(fd);
    }
    int fcntl(int fd, int cmd, int arg) override { return ::fcntl(fd, cmd, arg); }
    int fstat(int fd, struct stat* st) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mapOpen.find(fd);
        if (it == m_mapOpen.end()) {
            errno = EBADF;
            return -1;
        }
        *st = {};
        st->st_mode = it->second.node.mode;
        st->st_rdev = it->second.node.rdev;
        return 0;
    }
    ssize_t read(int fd, void* buffer, size_t size) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mapOpen.find(fd);
        if (it == m_mapOpen.end()) {
            errno = EBADF;
            return -1;
        }
        Open& o = it->second;
        // Chunks queued before an unplug are still delivered; only when they are used up does read
        // return 0 for end of file. Without an unplug an empty queue is EAGAIN, as on a
        // non-blocking node.
        if (o.reads.empty()) {
            if (o.gone)
                return 0;
            errno = EAGAIN;
            return -1;
        }
        // Takes back the byte queueRead wrote for this chunk; left in the pipe, it would keep poll
        // reporting data that is not there.
        char b;
        (void)::read(fd, &b, 1);
        std::vector<hiddev_usage_ref> chunk = std::move(o.reads.front());
        o.reads.pop_front();
        // Only whole records are copied, and one read uses up its chunk. With room for two records
        // and a chunk of three, two are returned and the third is dropped.
        const size_t n = std::min(size / sizeof(hiddev_usage_ref), chunk.size());
        if (n) // an empty chunk (a read of nothing) has no data pointer to copy from
            std::memcpy(buffer, chunk.data(), n * sizeof(hiddev_usage_ref));
        return static_cast<ssize_t>(n * sizeof(hiddev_usage_ref));
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mapOpen.find(fd);
        if (it == m_mapOpen.end()) {
            errno = EBADF;
            return -1;
        }
        Open& o = it->second;
        // Checked ahead of everything else, so a node can refuse the version query even though it
        // has a device.
        if (request == HIDIOCGVERSION && o.node.notHiddev) {
            errno = ENOTTY;
            return -1;
        }
        Device* d = o.node.device.get();
        if (!d) {
            errno = ENOTTY;
            return -1;
        }
        // An unplugged device answers ENODEV before any scripted failure is considered.
        if (o.gone) {
            errno = ENODEV;
            return -1;
        }
        if (auto f = d->failures.find(request); f != d->failures.end()) {
            errno = f->second;
            return -1;
        }
        switch (request) {
        case HIDIOCGVERSION:
            *static_cast<int*>(arg) = d->version;
            return 0;
        case HIDIOCINITREPORT:
        // Accepted without effect: read delivers hiddev_usage_ref records whatever flags are set.
        case HIDIOCSFLAG:
            return 0;
        case HIDIOCGDEVINFO:
            *static_cast<hiddev_devinfo*>(arg) = d->info;
            return 0;
        case HIDIOCGNAME(256):
            // Fills the rest of the 256 bytes with zeros. The text must be shorter than 256
            // characters to stay terminated.
            std::strncpy(static_cast<char*>(arg), d->name.c_str(), 256);
            return 0;
        case HIDIOCGPHYS(256):
            std::strncpy(static_cast<char*>(arg), d->phys.c_str(), 256);
            return 0;
        case HIDIOCGCOLLECTIONINFO: {
            auto* ci = static_cast<hiddev_collection_info*>(arg);
            // The index comes in through the structure that is then overwritten, so an entry's own
            // index field should equal its position in the table.
            if (ci->index >= d->collections.size()) {
                errno = EINVAL;
                return -1;
            }
            *ci = d->collections[ci->index];
            return 0;
        }
        case HIDIOCGREPORTINFO: {
            auto* ri = static_cast<hiddev_report_info*>(arg);
            const Report* found = nullptr;
            // Reports are walked by id, not by their order in the table. With input reports 7, 1
            // and 3, FIRST gives 1, NEXT | 1 gives 3, NEXT | 3 gives 7, and NEXT | 7 gives EINVAL,
            // which ends the walk.
            if (ri->report_id == HID_REPORT_ID_FIRST) {
                for (const auto& r : d->reports)
                    if (r.type == ri->report_type && (!found || r.id < found->id))
                        found = &r;
            } else if (ri->report_id & HID_REPORT_ID_NEXT) {
                const uint32_t after = ri->report_id & HID_REPORT_ID_MASK;
                for (const auto& r : d->reports)
                    if (r.type == ri->report_type && r.id > after && (!found || r.id < found->id))
                        found = &r;
            }
            if (!found) {
                errno = EINVAL;
                return -1;
            }
            ri->report_id = found->id;
            ri->num_fields = static_cast<uint32_t>(found->items.size());
            return 0;
        }
        case HIDIOCGFIELDINFO: {
            auto* fi = static_cast<hiddev_field_info*>(arg);
            // Must be looked up first: field_index is the input here and is overwritten with the
            // report count below, so a caller has to set it again before each query. A reportCount
            // of 8 comes back as 7, and reportCount must be at least 1.
            const Item* item = find(*d, fi->report_type, fi->report_id, fi->field_index);
            if (!item) {
                errno = EINVAL;
                return -1;
            }
            fi->maxusage = static_cast<uint32_t>(item->usages.size());
            fi->flags = item->flags;
            fi->logical_minimum = item->logicalMin;
            fi->logical_maximum = item->logicalMax;
            fi->field_index = item->reportCount - 1; // the kernel's report count less one
            // The usage of the first collection stands for the whole device, whichever field was
            // asked for.
            fi->application = d->collections.empty() ? 0 : d->collections[0].usage;
            return 0;
        }
        case HIDIOCGCOLLECTIONINDEX: {
            auto* ur = static_cast<hiddev_usage_ref*>(arg);
            const Item* item = find(*d, ur->report_type, ur->report_id, ur->field_index);
            if (!item) {
                errno = EINVAL;
                return -1;
            }
            // The answer is the return value itself and nothing is written to arg, so 0 is a valid
            // collection and only a negative value is a failure.
            return item->collection;
        }
        case HIDIOCGUCODE: {
            auto* ur = static_cast<hiddev_usage_ref*>(arg);
            const Item* item = find(*d, ur->report_type, ur->report_id, ur->field_index);
            if (!item || ur->usage_index >= item->usages.size()) {
                errno = EINVAL;
                return -1;
            }
            ur->usage_code = item->usages[ur->usage_index];
            return 0;
        }
        case HIDIOCGREPORT:
            // There is nothing to fetch: HIDIOCGUSAGES reads the values straight from the table.
            return 0;
        case HIDIOCGUSAGES: {
            auto* m = static_cast<hiddev_usage_ref_multi*>(arg);
            const Item* item = find(*d, m->uref.report_type, m->uref.report_id, m->uref.field_index);
            if (!item || m->num_values > HID_MAX_MULTI_USAGES) {
                errno = EINVAL;
                return -1;
            }
            // Gives what the item has, up to what was asked, and reports that number back: asked
            // for 8 with 3 values in the table, it writes 3 and sets num_values to 3. The rest of
            // the buffer is untouched.
            const size_t n = std::min<size_t>(m->num_values, item->values.size());
            std::copy_n(item->values.begin(), n, m->values);
            m->num_values = static_cast<uint32_t>(n);
            return 0;
        }
        case HIDIOCSUSAGES: {
            const auto* m = static_cast<const hiddev_usage_ref_multi*>(arg);
            // Recorded without checking that the device has such a report or field. The count is
            // capped at the size of the values array, so the copy cannot run past it.
            m_vUsages.push_back(Sent{m->uref.report_type, m->uref.report_id, m->uref.field_index,
                                     std::vector<int32_t>(m->values, m->values + std::min<uint32_t>(m->num_values, HID_MAX_MULTI_USAGES))});
            return 0;
        }
        case HIDIOCSREPORT: {
            const auto* ri = static_cast<const hiddev_report_info*>(arg);
            // Kept apart from the usages, so a test can tell values that were only set from a
            // report that was really sent.
            m_vReports.emplace_back(ri->report_type, ri->report_id);
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    }

private:
    struct Open {
        std::string path;
        // A copy made by open: replacing the node later leaves this descriptor alone, though the
        // Device behind the pointer is still shared.
        Node node;
        int notify = -1;
        bool gone = false;
        std::deque<std::vector<hiddev_usage_ref>> reads;
    };

    // The first report with this type and id decides; null when there is none or when index is
    // past its items. The pointer is into the device's tables and is used only during the call.
    static const Item* find(const Device& d, uint32_t type, uint32_t id, uint32_t index)
    {
        for (const auto& r : d.reports)
            if (r.type == type && r.id == id)
                return index < r.items.size() ? &r.items[index] : nullptr;
        return nullptr;
    }

    mutable std::mutex m_lock; // guards every member below
    std::map<std::string, Node> m_mapNodes;
    std::map<int, Open> m_mapOpen;
    std::vector<Sent> m_vUsages;
    std::vector<std::pair<unsigned, uint32_t>> m_vReports;
    std::vector<int> m_vOpenFlags;
};

} // namespace comport::sim
