// config-dump: loads a player configuration (and optional streaming and live-preview documents)
// as the player would and prints it as JSON on standard output. Log lines go to standard error.
//   config-dump qovconfig.xml [streaming.xml [live-preview.xml]]
#include "device/resac/ResourceFactory.h"
#include "device/svgrender/ConfigDump.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svglib/dom/EngineInit.h"
#include "utils/AppPaths.h"
#include "utils/XMLUtils.h"
#include "utils/qovlog.h"

#include <cstdio>
#include <exception>
#include <filesystem>

namespace {

URI fileURI(const char* name)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(name, ec);
    return URI::fromFileName(ec ? std::string(name) : p.string());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s qovconfig.xml [streaming.xml [live-preview.xml]]\n", argv[0]);
        return 2;
    }
    qovlog::configureBasic(true, false);
    qovInitPaths("telvora", "");
    svg::init(false);
    QOVCONFIG::init();
    int rc = 1;
    try {
        ResourceFactory factory(nullptr, "");
        URI main = fileURI(argv[1]);
        SVGPlayerConfig config(factory.newResAc(main, URI(), -1, ResourceOptions()), &factory, true);
        config.setInput(main, argc > 2 ? fileURI(argv[2]) : URI(), argc > 3 ? fileURI(argv[3]) : URI());
        int status = config.loadConfig();
        std::fputs(configToJSON(config).c_str(), stdout);
        rc = status == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "config-dump: %s\n", e.what());
    }
    svg::fini();
    return rc;
}
