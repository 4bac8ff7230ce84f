#include "utils/UserSwitch.h"
#include "utils/internal/CapModule.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qov {

bool setUserIDs(const qovlog::LoggerPtr& logger, const char* userName)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 0) {
        QOVLOG_ERROR(logger, "failed getting storage size for user info");
        return false;
    }
    std::unique_ptr<char[]> buf(new char[static_cast<size_t>(size)]);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwnam_r(userName, &pw, buf.get(), static_cast<size_t>(size), &found) != 0 || !found) {
        QOVLOG_ERROR(logger, "failed getting user information for '%s'", userName);
        return false;
    }
    if (initgroups(pw.pw_name, pw.pw_gid) != 0) {
        QOVLOG_ERROR(logger, "failed initializing groups for user '%s'", pw.pw_name);
        return false;
    }
    if (setgid(pw.pw_gid) != 0) {
        QOVLOG_ERROR(logger, "failed setting main group ID to %i", static_cast<int>(pw.pw_gid));
        return false;
    }
    if (setuid(pw.pw_uid) != 0) {
        QOVLOG_ERROR(logger, "failed setting user ID to %i", static_cast<int>(pw.pw_uid));
        return false;
    }
    // The change of user id cleared the flag; crash dumps of the player are wanted.
    if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
        QOVLOG_ERROR(logger, "failed resetting dumpable flag");
        return false;
    }
    QOVLOG_DEBUG(logger, "switched to user '%s' and its groups", userName);
    return true;
}

bool switchUserKeepingBindService(const qovlog::LoggerPtr& logger, const char* userName)
{
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        QOVLOG_ERROR(logger, "failed keeping capabilities across the user switch (%s)", strerror(errno));
        return false;
    }
    if (!setUserIDs(logger, userName))
        return false;
    const qov::CapModule& cap = qov::capModule();
    cap_t caps = cap.cap_from_text("cap_net_bind_service=ep");
    if (!caps) {
        QOVLOG_ERROR(logger, "failed making capability set (%s)", strerror(errno));
        return false;
    }
    int rc = cap.cap_set_proc(caps);
    int err = errno;
    cap.cap_free(caps);
    if (rc != 0) {
        QOVLOG_ERROR(logger, "failed setting capabilities (%s)", strerror(err));
        return false;
    }
    if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0)
        QOVLOG_WARN(logger, "failed clearing the keep-capabilities flag (%s)", strerror(errno));
    return true;
}

}  // namespace qov
