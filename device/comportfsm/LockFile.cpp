#include "device/comportfsm/LockFile.h"

#include "device/comportfsm/Limits.h"
#include "utils/FullIO.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comport {

namespace {

struct Holder {
    long pid = 0;     // 0: the content names no process
    ino_t inode = 0;  // of the file that was read
    time_t mtime = 0; // its modification time
};

// Reads a lock file without following a link. 0 with the holder filled, or -errno.
int readLock(const std::string& path, Holder& holder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EEXIST; // not a lock file this helper would write or trust
    }
    char buffer[MAX_LOCK_FILE_BYTES + 1];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    holder.inode = st.st_ino;
    holder.mtime = st.st_mtime;
    holder.pid = n > 0 && static_cast<size_t>(n) <= MAX_LOCK_FILE_BYTES ? parseLockFilePID(buffer, static_cast<size_t>(n))
                                                                      : 0;
    return 0;
}

// Removes the file only while it is still the one that was read.
int removeIfSame(const std::string& path, ino_t inode)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -errno;
    if (st.st_ino != inode)
        return 0; // replaced meanwhile: someone else's now
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return -errno;
    return 0;
}

bool alive(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

long parseLockFilePID(const char* data, size_t size)
{
    size_t i = 0;
    while (i < size && data[i] == ' ')
        ++i;
    long pid = 0;
    size_t digits = 0;
    for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i, ++digits) {
        pid = pid * 10 + (data[i] - '0');
        if (pid > INT_MAX)
            return 0;
    }
    while (i < size && (data[i] == ' ' || data[i] == '\n'))
        ++i;
    return digits > 0 && i == size ? pid : 0;
}

std::string lockFilePath(const std::string& lockDir, const std::string& devicePath)
{
    std::string real = devicePath;
    if (char* resolved = realpath(devicePath.c_str(), nullptr)) {
        real = resolved;
        free(resolved);
    }
    const size_t slash = real.rfind('/');
    const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
    return lockDir + "/LCK.." + name;
}

int dev_lock(const std::string& lockDir, const std::string& devicePath)
{
    const std::string path = lockFilePath(lockDir, devicePath);
    const pid_t self = getpid();
    // A stale lock removed, or one that vanished while it was read, gives another try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = strfmt("%10d\n", static_cast<int>(self));
            if (write_full(fd, text.data(), text.size()) != 0) {
                const int e = errno;
                ::close(fd);
                unlink(path.c_str());
                return -e;
            }
            ::close(fd);
            return 0;
        }
        if (errno != EEXIST)
            return -errno;
        Holder holder;
        const int r = readLock(path, holder);
        if (r == -ENOENT)
            continue;
        if (r < 0)
            return r;
        if (holder.pid == self)
            return 0;
        if (holder.pid > 0) {
            if (alive(holder.pid))
                return static_cast<int>(holder.pid);
        } else if (time(nullptr) - holder.mtime < UNREADABLE_LOCK_STALE_SECONDS) {
            // Just created by someone who has not written the PID yet, or not a lock we know.
            return -EAGAIN;
        }
        const int removed = removeIfSame(path, holder.inode);
        if (removed < 0)
            return removed;
    }
    return -EBUSY;
}

int dev_unlock(const std::string& lockDir, const std::string& devicePath, pid_t pid)
{
    const std::string path = lockFilePath(lockDir, devicePath);
    Holder holder;
    const int r = readLock(path, holder);
    if (r == -ENOENT)
        return 0;
    if (r < 0)
        return r;
    if (holder.pid != pid)
        return holder.pid > 0 ? static_cast<int>(holder.pid) : -EPERM;
    return removeIfSame(path, holder.inode);
}

} // namespace comport
