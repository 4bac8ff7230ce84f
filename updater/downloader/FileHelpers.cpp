#include "updater/downloader/FileHelpers.h"

#include "updater/Logger.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

std::string baseName(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return std::string();
    size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string fileExtension(const std::string& path)
{
    std::string base = baseName(path);
    size_t dot = base.find('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    return base.substr(dot);
}

bool isReadable(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::string err = errnoText();
        logMessage(DEBUG, "file '%s' not readable (%s)", path.c_str(), err.c_str());
        return false;
    }
    close(fd);
    return true;
}

bool createDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0) {
        int e = errno;
        struct stat st;
        if (!(e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            std::string err = errnoText(e);
            logMessage(ERROR, "cannot create dir '%s' (%s)", path.c_str(), err.c_str());
            return false;
        }
        return true;
    }
    logMessage(DEBUG, "successfully created dir '%s'", path.c_str());
    return true;
}

bool resetFile(int fd)
{
    if (lseek(fd, 0, SEEK_SET) < 0 || ftruncate(fd, 0) != 0) {
        logMessage(ERROR, "failed resetting file");
        return false;
    }
    return true;
}

bool copyFile(const std::string& path, int fd)
{
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed copying file (%s)", err.c_str());
        return false;
    }
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok)
            break;
    }
    if (!ok) {
        std::string err = errnoText();
        logMessage(ERROR, "failed copying file (%s)", err.c_str());
    }
    close(in);
    return ok;
}

} // namespace updater
