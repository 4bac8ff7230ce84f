#include "device/telvora/internal/PrivateTempDir.h"

#include "device/svgrender/PlayerGlobals.h"
#include "utils/qovlog.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string withoutTrailingSlash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// Another local user may have made the folder first, or left a link to one of theirs.
bool isPrivateFolder(const std::string& dir, std::string& why)
{
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        why = "it is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "it is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        why = "it belongs to another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "others may write to it";
        return false;
    }
    return true;
}

} // namespace

PrivateTempDir::PrivateTempDir(const std::string& wanted)
{
    const std::string dir = withoutTrailingSlash(wanted);
    std::string why;
    if (::mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && isPrivateFolder(dir, why))) {
        m_strPath = dir + "/";
        return;
    }
    if (why.empty())
        why = std::strerror(errno);
    std::vector<char> templ(dir.begin(), dir.end());
    const char suffix[] = ".XXXXXX";
    templ.insert(templ.end(), suffix, suffix + sizeof suffix); // with the NUL
    if (::mkdtemp(templ.data()) == nullptr) {
        QOVLOG_ERROR(pAppLogger, "temporary folder %s cannot be used (%s), and no private one could be made: %s",
                     dir.c_str(), why.c_str(), std::strerror(errno));
        return;
    }
    m_strPath = std::string(templ.data()) + "/";
    m_bOwned = true;
    QOVLOG_WARN(pAppLogger, "temporary folder %s cannot be used (%s), using %s", dir.c_str(), why.c_str(),
                m_strPath.c_str());
}

PrivateTempDir::~PrivateTempDir()
{
    if (!m_bOwned)
        return;
    std::error_code ec;
    std::filesystem::remove_all(withoutTrailingSlash(m_strPath), ec);
}
