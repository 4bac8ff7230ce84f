// MountList: the mounts fillgauge examines, read once from a mount table. Value type, one thread.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace fillgauge {

struct mount_entry {
    std::string device;      // the mount table's file-system name
    std::string mount_point; // where it is mounted
};

// Mounts in mount-table order: one entry per mount point (a later mount on the same point
// replaces the device and keeps the place) and one per device path containing "/" (a later
// mount of the same device is skipped). Virtual file systems may appear many times.
class MountList {
public:
    // Applies one mount-table entry under the rules above; logs at debug level what it did.
    void add(const std::string& device, const std::string& mountPoint);
    // Reads every entry of an open mount table (getmntent format).
    void read(FILE* table);

    const std::vector<mount_entry>& entries() const { return m_entries; }

private:
    std::vector<mount_entry> m_entries;
    std::unordered_map<std::string, size_t> m_byPoint;  // mount point -> index into m_entries
    std::unordered_map<std::string, size_t> m_byDevice; // device path -> entries that show it
};

} // namespace fillgauge
