// Fuzzes the display configuration reader: the input is the player configuration document that
// newSVGDisplay reads the output elements of. Whatever it builds must be a usable object: an
// available output has a swap chain, every output but the screen output its devices; none is
// started (the screen output's one device, the GPU device, exists only once it is started). Inputs that
// name a folder ("dir") are skipped: the file output makes the folder it is given, anywhere.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGDisplayEGL.h"
#include "fuzz/FuzzScratch.h"
#include "utils/qovlog.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct World {
    World()
    {
        qovlog::configureBasic(true, true);
        svg::init(false);
        QOVCONFIG::init();
        std::string templ = fuzz::scratchFolder() + "/fuzz-displayconf-XXXXXX";
        dir = mkdtemp(templ.data()) ? templ : fuzz::scratchFolder();
        home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir + "/tmp/";
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        path = dir + "/qovconfig.xml";
    }
    ~World()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    std::string path;
    std::unique_ptr<ResourceFactory> factory;
    int home = -1; // the working directory, given back after each input (libFuzzer reads relative paths)
};

// A broken rule: the working directory is given back first, so that the crash file lands where
// the run started.
[[noreturn]] void fail(const World& w)
{
    if (w.home >= 0)
        (void)fchdir(w.home);
    std::abort();
}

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
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("dir") != std::string::npos)
        return 0;
    std::ofstream(w.path, std::ios::binary | std::ios::trunc) << text;
    // The file output's default folder is relative: it lands in the scratch folder.
    if (chdir(w.dir.c_str()) != 0)
        std::abort();
    std::unique_ptr<SVGDisplay> display =
        SVGDisplay::newSVGDisplay(w.factory->newResAc(URI::fromFileName(w.path), URI(), -1, ResourceOptions()));
    if (display) {
        // An output that cannot be used (the screen output not built yet) has no chain.
        if (display->available && !display->getSwapChain())
            fail(w);
        if (display->getOutputDevices().empty() && !dynamic_cast<SVGDisplayEGL*>(display.get()))
            fail(w);
    }
    display.reset();
    if (w.home < 0 || fchdir(w.home) != 0)
        std::abort();
    return 0;
}
