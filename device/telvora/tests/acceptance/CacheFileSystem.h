// `cachefs`, `fullfs`: the player's cache on a small file system of its own (a tmpfs in a mount namespace the
// runner makes for itself and its children), which a filler file fills to the last block while a
// fault lasts, and the watch of how full it got meanwhile. The runner's main thread only.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace acceptance {

class CacheFileSystem {
public:
    // The file system's size unless the case names one (`cachefs`): room for a few hundred small
    // pictures, small enough that the filler fills it at once.
    static constexpr int kDefaultMiB = 16;
    // The product's free-space floor (its `minFreeSpace`), which the cache keeps on this file system.
    static constexpr double kFloorFraction = 0.1;

    bool active() const { return !m_root.empty(); }

    // Mounts a tmpfs of `mib` MiB at `scratch`/cachefs and its folder `cache` at `scratch`/cache,
    // in a mount namespace of this process's own (its children, the player of every run, inherit
    // it; it goes with the last of them, so nothing is left mounted on the machine). Empty when
    // it works, else why not (not root, no namespaces): the case is then skipped with it.
    std::string mount(const std::string& scratch, int mib)
    {
        if (geteuid() != 0)
            return "the cache's own file system needs root (a mount namespace and a tmpfs)";
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts not made private: ") + std::strerror(errno);
        const std::string root = scratch + "/cachefs";
        const std::string cache = scratch + "/cache";
        fs::create_directories(root);
        const std::string size = "size=" + std::to_string(mib) + "m,mode=0755";
        if (::mount("telvora-cache", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
            return std::string("no tmpfs: ") + std::strerror(errno);
        m_root = root;
        fs::create_directories(root + "/cache");
        fs::create_directories(cache);
        if (::mount((root + "/cache").c_str(), cache.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("the cache folder not bound: ") + std::strerror(errno);
        m_cache = cache;
        return "";
    }

    // Undone before the scratch folder is removed (the namespace would go with the runner anyway).
    void unmount()
    {
        if (!m_cache.empty())
            umount2(m_cache.c_str(), MNT_DETACH);
        if (!m_root.empty())
            umount2(m_root.c_str(), MNT_DETACH);
        m_cache.clear();
        m_root.clear();
    }

    // Fills the file system to its last block (a file beside the cache folder, written until
    // ENOSPC), or frees it again. Empty, or what failed.
    std::string setFull(bool full)
    {
        if (!active() || full == m_full)
            return "";
        m_full = full;
        const std::string filler = m_root + "/filler";
        if (!full) {
            if (unlink(filler.c_str()) != 0)
                return std::string("the filler not removed: ") + std::strerror(errno);
            return "";
        }
        if (std::string why = writeFiller(filler, -1); !why.empty())
            return why;
        m_fills++;
        return "";
    }
    bool full() const { return m_full; }

    // Leaves `above` bytes free over the cache's free-space floor (`fraction` of the file system;
    // negative: below it) with a filler beside the cache folder, or frees it again. Set once
    // as it begins: the cache's own writes then move it, as a neighbour's would not. Empty, or
    // what failed.
    std::string setAtFloor(bool on, int64_t above, double fraction)
    {
        if (!active() || on == m_atFloor)
            return "";
        m_atFloor = on;
        const std::string filler = m_root + "/floor-filler";
        if (!on) {
            if (unlink(filler.c_str()) != 0)
                return std::string("the floor's filler not removed: ") + std::strerror(errno);
            return "";
        }
        struct statvfs s {};
        if (statvfs(m_root.c_str(), &s) != 0)
            return std::string("the file system not read: ") + std::strerror(errno);
        const int64_t total = int64_t(s.f_blocks) * int64_t(s.f_frsize);
        const int64_t freeBytes = int64_t(s.f_bavail) * int64_t(s.f_frsize);
        const int64_t keep = int64_t(double(total) * fraction) + above;
        if (std::string why = writeFiller(filler, std::max<int64_t>(freeBytes - keep, 0)); !why.empty())
            return why;
        m_floors++;
        return "";
    }

    // `fullfs T1 T2`: full from T1 to T2 s after the player's start (first run).
    void setWindow(double from, double to)
    {
        m_from = from;
        m_to = to;
    }
    bool wanted() const { return m_from >= 0; }
    // Called while a run plays, `elapsed` s after the player's start of the first run (-1 in a
    // later run: no filler then); `alsoFull`: another fault (the fault schedule's) wants the
    // file system full now. Watches it as well.
    // `atFloor`, `above`: the fault schedule wants the free space `above` bytes over the floor now.
    void tick(double elapsed, bool alsoFull, bool atFloor = false, int64_t above = 0)
    {
        if (!active())
            return;
        std::string why = setFull(alsoFull || (m_from >= 0 && elapsed >= m_from && elapsed < m_to));
        if (why.empty())
            why = setAtFloor(atFloor, above, kFloorFraction);
        if (!why.empty() && m_error.empty())
            m_error = why;
        watch();
    }

    // What must hold once the run is over: the filler filled the file system when it was due,
    // and without it no look found the file system full (the cache keeps its free-space floor
    // and frees what a failed write left). Empty, or what failed; the most used is printed.
    std::string judge() const
    {
        std::printf("cachefs: filled %d time(s), brought to its floor %d time(s); at most %.1f %% used while no "
                    "filler held it\n", m_fills, m_floors, m_peakUnfilled);
        if (!m_error.empty())
            return m_error;
        if (m_from >= 0 && m_fills == 0)
            return "the player ended before its file system was to be filled";
        if (m_fullUnfilled > 0)
            return "the file system was full while no filler held it (" + std::to_string(m_fullUnfilled) +
                   " looks): the cache's own writes filled it";
        return "";
    }

    // How full the file system is now, and the most it was while no filler held it (what the
    // cache's own writes made of it).
    void watch()
    {
        if (!active())
            return;
        struct statvfs s {};
        if (statvfs(m_root.c_str(), &s) != 0 || s.f_blocks == 0)
            return;
        const double used = 100.0 * double(s.f_blocks - s.f_bavail) / double(s.f_blocks);
        if (!m_full && !m_atFloor && used > m_peakUnfilled)
            m_peakUnfilled = used;
        if (!m_full && s.f_bavail == 0)
            m_fullUnfilled++;
    }

private:
    // Writes `bytes` zeros to `file` (-1: until the file system is full, in smaller pieces once a
    // large one no longer fits, down to one byte: the last page too). Empty, or what failed.
    static std::string writeFiller(const std::string& file, int64_t bytes)
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return "no filler " + file + ": " + std::strerror(errno);
        static const char block[65536] = {};
        std::string why;
        for (size_t piece = sizeof block; piece > 0 && bytes != 0;) {
            const size_t want = bytes < 0 ? piece : size_t(std::min<int64_t>(bytes, int64_t(piece)));
            const ssize_t n = write(fd, block, want);
            if (n > 0) {
                if (bytes > 0)
                    bytes -= n;
                continue;
            }
            if (bytes >= 0 || (n < 0 && errno != ENOSPC)) {
                why = "the filler " + file + " not written: " + std::strerror(n < 0 ? errno : ENOSPC);
                break;
            }
            piece /= 2;
        }
        close(fd);
        return why;
    }

    std::string m_root, m_cache;
    double m_from = -1, m_to = -1;
    std::string m_error;
    bool m_full = false, m_atFloor = false;
    int m_fills = 0, m_floors = 0;
    double m_peakUnfilled = 0;
    int m_fullUnfilled = 0;
};

} // namespace acceptance
