#include "device/resac/ResourceFactoryConfig.h"

#include <unistd.h>

namespace {

std::string initialDirectory()
{
    char buf[4096];
    if (getcwd(buf, sizeof(buf)) == nullptr)
        return "/";
    std::string dir = buf;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

}  // namespace

ResourceFactoryConfig::ResourceFactoryConfig() : cookieDir(initialDirectory() + "cookiejar/") {}

void ResourceFactoryConfig::init(const std::shared_ptr<ResAc>&) {}
