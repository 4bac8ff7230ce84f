// The package lists (primary, qovdata, and the external-packages file, which is primary without a
// package folder) from arbitrary bytes; the first byte picks which.
#include "updater/Logger.h"
#include "updater/install/Metadata.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <libxml/xmlerror.h>
#include <rpm/rpmlib.h>

namespace {
void quiet(void*, const char*, ...) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool configured = rpmReadConfigFiles(nullptr, nullptr) == 0;
    (void)configured;
    updater::Logger::instance().setStderr(false);
    xmlSetGenericErrorFunc(nullptr, quiet);
    if (size == 0)
        return 0;
    int kind = data[0] % 3;
    const std::string base = kind == 2 ? "" : "/cache/base/packages/";
    updater::PackageMap packages;
    (void)updater::parsePackageMemory(reinterpret_cast<const char*>(data + 1), size - 1,
                                      kind == 1 ? updater::METADATA_QOVDATA : updater::METADATA_PRIMARY, packages, base);
    // What a kept package names as its cached file is a plain file directly in the package folder.
    for (const auto& [name, p] : packages) {
        if (p.localFile.empty())
            continue;
        std::string rest = p.localFile.compare(0, base.size(), base) == 0 ? p.localFile.substr(base.size()) : "/";
        if (base.empty() || rest.empty() || rest == "." || rest == ".." || rest.find('/') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
