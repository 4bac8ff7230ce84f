// Serial-line lock files with arbitrary content: the reader names a PID or 0, and a PID it names
// reads back the same once written the way cu writes it. The content is also left in a scratch
// lock folder for dev_lock: it either takes the lock (the file then holds this process's PID, and
// dev_unlock removes it) or names the live holder, or fails with an errno.
#include "device/comportfsm/LockFile.h"
#include "fuzz/FuzzScratch.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

struct Folder {
    Folder()
    {
        std::string templ = fuzz::scratchFolder() + "/fuzz-comport-lock-XXXXXX";
        dir = mkdtemp(templ.data()) ? templ : "";
        if (dir.empty())
            std::abort();
        device = dir + "/ttyFUZZ0";
        FILE* f = std::fopen(device.c_str(), "w");
        if (f)
            std::fclose(f);
        lock = comport::lockFilePath(dir, device);
    }
    std::string dir, device, lock;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folder folder;
    const long pid = comport::parseLockFilePID(reinterpret_cast<const char*>(data), size);
    if (pid < 0 || pid > INT_MAX)
        std::abort();
    if (pid > 0) {
        char again[32];
        const int n = std::snprintf(again, sizeof again, "%10ld\n", pid);
        if (comport::parseLockFilePID(again, static_cast<size_t>(n)) != pid)
            std::abort();
    }
    unlink(folder.lock.c_str());
    const int fd = open(folder.lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        std::abort();
    if (size && write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    close(fd);
    const int held = comport::dev_lock(folder.dir, folder.device);
    if (held == 0 && pid != getpid()) {
        char mine[32];
        const int n = std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
        FILE* f = std::fopen(folder.lock.c_str(), "r");
        char buf[32] = {};
        const size_t got = f ? std::fread(buf, 1, sizeof buf, f) : 0;
        if (f)
            std::fclose(f);
        if (got != static_cast<size_t>(n) || std::string(buf, got) != mine)
            std::abort();
        if (comport::dev_unlock(folder.dir, folder.device, getpid()) != 0)
            std::abort();
    } else if (held == 0) {
        comport::dev_unlock(folder.dir, folder.device, getpid());
    } else if (held > 0 && held != pid) {
        std::abort();
    }
    return 0;
}
