// Fuzzes the configuration readers: the input is split at the first two NUL bytes into a main,
// a streaming and a live-preview document, which loadConfig reads as the player would. Whatever
// loads must also dump.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svgrender/ConfigDump.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "fuzz/FuzzScratch.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <string>

namespace {

// Turns each input into three files on disk, loads them through a fresh player configuration and
// dumps the result as JSON. Logging, the engine, QOVCONFIG and the resource factory are set up
// once and shared by later inputs, while the three files are overwritten each time.
struct World {
    World()
    {
        qovlog::configureBasic(true, true);
        svg::init(false);
        QOVCONFIG::init();
        std::string templ = fuzz::scratchFolder() + "/fuzz-loadconfig-XXXXXX";
        // mkdtemp fills in the name in place before templ is copied, so dir gets the finished
        // name; on failure the scratch folder itself is used.
        dir = mkdtemp(templ.data()) ? templ : fuzz::scratchFolder();
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir + "/tmp/";
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string p = dir + "/" + name;
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the path is returned; truncation leaves nothing of a longer earlier input.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        return p;
    }
    std::string dir;
    std::unique_ptr<ResourceFactory> factory;
    int home = -1; // the working directory, restored after each input (a path element changes it)
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::keepArtifactsHere(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static World w;
    std::string all(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t a = all.find('\0');
    // A, NUL, B, NUL, C gives a = 1 and b = 3, and a further NUL stays in the third part. With no
    // NUL the whole input is the main document and the other two files are empty.
    size_t b = a == std::string::npos ? std::string::npos : all.find('\0', a + 1);
    parts[0] = all.substr(0, a);
    if (a != std::string::npos)
        parts[1] = all.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos)
        parts[2] = all.substr(b + 1);
    URI main = URI::fromFileName(w.write("qovconfig.xml", parts[0]));
    URI streaming = URI::fromFileName(w.write("streaming.xml", parts[1]));
    URI live = URI::fromFileName(w.write("live-preview.xml", parts[2]));
    SVGPlayerConfig config(w.factory->newResAc(main, URI(), -1, ResourceOptions()), w.factory.get(), true);
    config.setInput(main, streaming, live);
    config.loadConfig();
    if (w.home >= 0 && fchdir(w.home) != 0)
        std::abort();
    std::string json = configToJSON(config);
    if (json.empty())
        std::abort();
    return 0;
}
