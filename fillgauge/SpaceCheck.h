// SpaceCheck: examines listed mounts with statvfs and logs low space and low inodes. One thread.
#pragma once

#include "fillgauge/MountList.h"

#include <sys/statvfs.h>

namespace fillgauge {

// Below this share of blocks or inodes available a file system is reported.
constexpr double kLowShare = 0.05;

// Logs the warnings for one file system's statistics (the mount is writable and has blocks).
void report_fs(const mount_entry& m, const struct statvfs& st);
// Examines every entry in order; a file system that cannot be examined is logged and skipped.
void check_mounts(const MountList& list);
// The whole tool over a mount table path; returns the exit status.
int fillgauge_run(const char* mountTable);

} // namespace fillgauge
