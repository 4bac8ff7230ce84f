// Fuzzes the renderer output lists: any player configuration file loads (or is refused) and any
// output list text splits, without crashing; names in the set are never empty, "auto" or suffixed.
#include "fuzz/FuzzScratch.h"
#include "panelwright/RendererConfig.h"

#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

class Quiet : public flog::Logger {
public:
    Quiet() { debug = true; }
    void logMessageAtLevel(flog::LogLevel, const std::string&) override {}
};

void ignore(void*, const char*, ...) {}

// The one scratch file the inputs are written to, removed at exit.
struct Scratch {
    Scratch()
    {
        std::string tmpl = fuzz::scratchFolder() + "/fuzz-rconf-XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd >= 0) {
            close(fd);
            path = tmpl;
        }
    }
    ~Scratch()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    std::string path;
};

void check(const RendererConfig& config)
{
    for (const auto& name : config.outputs()) {
        if (name.empty() || name == "auto" || name.find(':') != std::string::npos ||
            name.find_first_of(", \n\r\t") != std::string::npos)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Scratch scratch = [] {
        xmlSetGenericErrorFunc(nullptr, ignore);
        return Scratch();
    }();
    const std::string& path = scratch.path;
    Quiet log;
    RendererConfig config;
    if (FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
        config.load(path.c_str(), &log);
        check(config);
    }
    config.add_outputs(std::string(reinterpret_cast<const char*>(data), size), &log);
    check(config);
    for (int card : {-1, 0, 1, 10})
        config.card_outputs(card);
    return 0;
}
