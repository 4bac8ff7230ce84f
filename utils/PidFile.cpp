#include "utils/PidFile.h"

#include "utils/FullIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string qovPidFile(const std::string& name)
{
    return "/var/run/" + name + ".pid";
}

bool qovPidFileCreate(const std::string& path, const qovlog::LoggerPtr& logger)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        QOVLOG_WARN(logger, "failed removing previous PID file '%s' (%s)", path.c_str(), strerror(errno));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        QOVLOG_ERROR(logger, "failed creating PID file '%s' (%s)", path.c_str(), strerror(errno));
        return false;
    }
    std::string text = strfmt("%i\n", static_cast<int>(getpid()));
    if (write_full(fd, text.data(), text.size()) != 0) {
        int err = errno;
        QOVLOG_ERROR(logger, "failed writing to PID file: %s", strerror(err));
        close(fd);
        return false;
    }
    if (close(fd) != 0)
        QOVLOG_WARN(logger, "failed closing PID file (%s)", strerror(errno));
    return true;
}
