// The cpuinfo, identifiers and os-release readers over arbitrary file contents.
#include "fuzz/FuzzScratch.h"
#include "updater/DeviceFiles.h"
#include "updater/Logger.h"
#include "updater/SystemPaths.h"
#include "updater/downloader/DeviceCredentials.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

// Each input becomes the content of one scratch file, which stands in for all three system files
// while the readers run in turn, their results ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once per process; later inputs reuse the name, and "wb" truncates, so a short input
    // keeps no tail of a longer one.
    static std::string path = [] {
        std::string tmpl = fuzz::scratchFolder() + "/fuzz-devicefiles-XXXXXX";
        int fd = mkstemp(tmpl.data());
        close(fd);
        return std::string(tmpl);
    }();
    updater::Logger::instance().setStderr(false);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes, which the readers need since they open the file by path.
    fclose(f);
    updater::SystemPaths::ms_strIdentifiers = path;
    updater::SystemPaths::ms_strOsRelease = path;
    updater::SystemPaths::ms_strCpuInfo = path;
    (void)updater::readIdentifier("QOV_SN");
    std::string v;
    (void)updater::readOsReleaseValue("VERSION_ID=", v);
    updater::readCpuInfo();
    return 0;
}
