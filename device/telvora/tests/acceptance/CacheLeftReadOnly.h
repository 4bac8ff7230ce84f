// `rocache` and `cachefsfree`: a cache left read-only after its player ended (a crash, then the
// cache's file system remounted read-only or its index left 0444), and a cache's file system
// shared with other writers that leave it little room. Header-only; the runner's thread only.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace acceptance {

// `rocache remount|file`: once the first start has ended (before the next start of `starts N`,
// or before `again`), the cache folder is left read-only for every later run: `remount` makes
// its mount (`cachefs`) read-only, as a kernel remounts a file system whose storage fails;
// `file` gives `cache/cache.db` the mode 0444 (with `nooverride`, a player cannot write it).
class CacheLeftReadOnly {
public:
    bool set(const std::string& how)
    {
        if (how != "remount" && how != "file")
            return false;
        m_how = how;
        return true;
    }
    bool wanted() const { return !m_how.empty(); }
    bool needsFileSystem() const { return m_how == "remount"; }

    // Once: empty when it was done (or is not wanted), else what failed.
    std::string apply(const std::string& scratch)
    {
        if (m_how.empty() || m_done)
            return "";
        m_done = true;
        const std::string cache = scratch + "/cache";
        if (m_how == "file") {
            if (::chmod((cache + "/cache.db").c_str(), 0444) != 0)
                return "rocache: cache.db: " + std::string(std::strerror(errno));
            return "";
        }
        if (::mount(nullptr, cache.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return "rocache: the cache's mount not made read-only: " + std::string(std::strerror(errno));
        return "";
    }

private:
    std::string m_how;
    bool m_done = false;
};

// `cachefsfree MIB`: before the first start, another writer's file beside the cache folder on
// its own file system (`cachefs`) takes all of it but MIB MiB (the system's own files on a disk
// the cache shares). It stays, and counts as no filler: the watch of `cachefs` fails the case
// when the cache's writes fill what is left.
inline std::string leaveFree(const std::string& root, double mib)
{
    struct statvfs s {};
    if (::statvfs(root.c_str(), &s) != 0)
        return std::string("cachefsfree: ") + std::strerror(errno);
    const int64_t total = int64_t(s.f_bavail) * int64_t(s.f_frsize);
    const int64_t keep = int64_t(mib * 1048576);
    if (keep >= total)
        return "cachefsfree: the file system has less than that free";
    const int fd = ::open((root + "/system-files").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::string("cachefsfree: ") + std::strerror(errno);
    static const char block[65536] = {};
    for (int64_t left = total - keep; left > 0;) {
        const ssize_t n = ::write(fd, block, size_t(std::min<int64_t>(left, sizeof block)));
        if (n <= 0) {
            const std::string why = std::string("cachefsfree: ") + std::strerror(errno);
            ::close(fd);
            return why;
        }
        left -= n;
    }
    ::close(fd);
    return "";
}

} // namespace acceptance
