#include "device/resac/internal/InitialDir.h"

#include "utils/AppPaths.h"

#include <unistd.h>

namespace resac {

std::string initialDirectory()
{
    if (!qovInitialDir().empty())
        return qovInitialDir();
    char buf[4096];
    if (getcwd(buf, sizeof(buf)) == nullptr)
        return "/";
    std::string dir = buf;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

} // namespace resac
