#include "device/resac/internal/InitialDir.h"

#include "utils/AppPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace resac {

namespace {

class ScratchFolder {
public:
    ScratchFolder() : m_owner(getpid())
    {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string t = ((ec ? std::filesystem::path("/tmp") : base) / "resac-XXXXXX").string();
        if (mkdtemp(t.data()) != nullptr)
            m_path = t + "/";
    }
    // Only the process that made it removes it: a forked child that exits must not take the
    // folder from its parent.
    ~ScratchFolder()
    {
        if (!m_path.empty() && getpid() == m_owner) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    const std::string& path() const { return m_path; }

private:
    pid_t m_owner;
    std::string m_path;
};

std::string workingDirectory()
{
    char buf[4096];
    if (getcwd(buf, sizeof(buf)) == nullptr)
        return "/";
    std::string dir = buf;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace

std::string initialDirectory()
{
    if (!qovInitialDir().empty())
        return qovInitialDir();
    static ScratchFolder scratch;
    return scratch.path().empty() ? workingDirectory() : scratch.path();
}

} // namespace resac
