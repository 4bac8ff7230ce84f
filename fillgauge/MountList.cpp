/*
 * Turns mount-table lines into a list: add decides for each line whether to append it, put its
 * device into an existing entry or skip it. The index by mount point and the count by device path
 * must change together with the entries, because later lines are judged by them.
 */
#include "fillgauge/MountList.h"

#include <mntent.h>
#include <syslog.h>

namespace fillgauge {

void MountList::add(const std::string& device, const std::string& mountPoint)
{
    auto p = m_byPoint.find(mountPoint);
    if (p != m_byPoint.end()) {
        syslog(LOG_DEBUG, "more than one fs mounted at '%s', replacing previous instance with device '%s'",
               mountPoint.c_str(), device.c_str());
        std::string& old = m_entries[p->second].device;
        // The old path must be uncounted before the assignment below overwrites it. At zero the
        // key is erased too, since the skip test further down asks only whether the key exists.
        if (old.find('/') != std::string::npos && --m_byDevice[old] == 0)
            m_byDevice.erase(old);
        old = device;
        if (device.find('/') != std::string::npos)
            ++m_byDevice[device];
        return;
    }
    bool real = device.find('/') != std::string::npos;
    if (real && m_byDevice.count(device)) {
        syslog(LOG_DEBUG, "skipping second instance of device '%s' at '%s'", device.c_str(), mountPoint.c_str());
        return;
    }
    syslog(LOG_DEBUG, "adding device '%s' at '%s'", device.c_str(), mountPoint.c_str());
    m_entries.push_back({device, mountPoint});
    m_byPoint.emplace(mountPoint, m_entries.size() - 1);
    if (real)
        ++m_byDevice[device];
}

void MountList::read(FILE* table)
{
    mntent ent{};
    char buf[8192];
    while (getmntent_r(table, &ent, buf, sizeof buf))
        add(ent.mnt_fsname ? ent.mnt_fsname : "", ent.mnt_dir ? ent.mnt_dir : "");
}

} // namespace fillgauge
