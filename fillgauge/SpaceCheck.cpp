/*
 * Opens a mount table, lets MountList reduce it to entries and asks statvfs about each one in
 * turn. Entries that fail, have no blocks or are read-only drop out before report_fs, which
 * compares the rest with kLowShare. Findings go only to syslog: the exit status tells whether the
 * table could be loaded, not whether space is low.
 */
#include "fillgauge/SpaceCheck.h"

#include <mntent.h>
#include <syslog.h>

#include <cerrno>
#include <new>

namespace fillgauge {

void report_fs(const mount_entry& m, const struct statvfs& st)
{
    const char* point = m.mount_point.c_str();
    const char* dev = m.device.c_str();
    // The comparison is strict: of 100 blocks the limit is 5, so 4 available warn and 5 do not.
    // f_bavail leaves out blocks reserved for privileged users.
    if (static_cast<double>(st.f_bavail) < kLowShare * static_cast<double>(st.f_blocks))
        syslog(LOG_WARNING, "low space on fs mounted at '%s' (%s):  %.2f MiB / %.2f MiB available (%lu / %lu blocks)",
               point, dev, static_cast<double>(st.f_bavail) * st.f_frsize / 1048576.0,
               static_cast<double>(st.f_blocks) * st.f_frsize / 1048576.0, static_cast<unsigned long>(st.f_bavail),
               static_cast<unsigned long>(st.f_blocks));
    if (st.f_files != 0 && static_cast<double>(st.f_favail) < kLowShare * static_cast<double>(st.f_files))
        syslog(LOG_WARNING, "low inodes on fs mounted at '%s' (%s): %lu / %lu inodes available", point, dev,
               static_cast<unsigned long>(st.f_favail), static_cast<unsigned long>(st.f_files));
    syslog(LOG_DEBUG, "%s: f_bavail %lu, f_blocks %lu, f_favail %lu, f_files %lu", point,
           static_cast<unsigned long>(st.f_bavail), static_cast<unsigned long>(st.f_blocks),
           static_cast<unsigned long>(st.f_favail), static_cast<unsigned long>(st.f_files));
}

void check_mounts(const MountList& list)
{
    for (const mount_entry& m : list.entries()) {
        struct statvfs st {};
        if (statvfs(m.mount_point.c_str(), &st) != 0) {
            syslog(LOG_ERR, "could not stat fs at '%s': %m", m.mount_point.c_str());
            continue;
        }
        if (st.f_blocks == 0) {
            syslog(LOG_DEBUG, "skipping virtual fs at '%s'", m.mount_point.c_str());
            continue;
        }
        if (st.f_flag & ST_RDONLY) {
            syslog(LOG_DEBUG, "skipping read-only fs at '%s'", m.mount_point.c_str());
            continue;
        }
        report_fs(m, st);
    }
}

int fillgauge_run(const char* mountTable)
{
    FILE* table = setmntent(mountTable, "r");
    if (!table) {
        syslog(LOG_ERR, "cannot open '%s': %m", mountTable);
        return 1;
    }
    MountList list;
    try {
        list.read(table);
    } catch (const std::bad_alloc&) {
        endmntent(table);
        // %m prints errno, so it is set by hand, and only after endmntent, which could change it.
        errno = ENOMEM;
        syslog(LOG_ERR, "%m, aborting");
        return 1;
    }
    // The list holds its own strings, so the table can be closed before the mounts are examined.
    endmntent(table);
    check_mounts(list);
    return 0;
}

} // namespace fillgauge
