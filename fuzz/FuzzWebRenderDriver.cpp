// Fuzzes what the headless renderer's driver reads: a command (first line: method and path,
// second: the query, then the content type line and the body), the launch pipe and the
// command line (NUL-separated words), and the player's reading of the driver's start-up line.
// Nothing may crash; an accepted command has sane sizes and only web addresses.
#include "device/svglib/web/webrender/WebKitWebRender.h"
#include "device/svglib/web/webrender/driver/DriverCommands.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string takeLine(std::string& rest)
{
    const size_t nl = rest.find('\n');
    std::string line = rest.substr(0, nl);
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string rest(reinterpret_cast<const char*>(data), size);
    const std::string all = rest;
    const std::string first = takeLine(rest);
    const size_t space = first.find(' ');
    const std::string method = first.substr(0, space);
    const std::string path = space == std::string::npos ? std::string() : first.substr(space + 1);
    const std::string query = takeLine(rest);
    const std::string type = takeLine(rest);
    webrender::Command c;
    int status = 0;
    if (webrender::parseCommand(method, path, query, rest, type, c, status)) {
        if (status != 200 || c.id == 0)
            std::abort();
        if (c.kind == webrender::Command::Open || c.kind == webrender::Command::Resize)
            if (c.renderWidth < 1 || c.renderWidth > webrender::kMaxSide || c.renderHeight < 1 ||
                c.renderHeight > webrender::kMaxSide || !(c.zoom >= 0.05 && c.zoom <= 16))
                std::abort();
        if (c.kind == webrender::Command::Open && c.base.empty() && c.uri.rfind("http://", 0) != 0 &&
            c.uri.rfind("https://", 0) != 0)
            std::abort();
    } else if (status != 400 && status != 404) {
        std::abort();
    }
    webrender::LaunchSecrets secrets;
    if (webrender::parseLaunchPipe(all, secrets) && secrets.token.size() != 32)
        std::abort();
    std::vector<std::string> argv;
    size_t start = 0;
    while (start <= all.size() && argv.size() < 64) {
        const size_t nul = all.find('\0', start);
        argv.push_back(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos)
            break;
        start = nul + 1;
    }
    webrender::DriverArguments args;
    std::string error;
    if (webrender::parseDriverArguments(argv, args, error) && args.frameDir.find("..") != std::string::npos)
        std::abort();
    if (svg::WebKitWebRender::parseStartupLine(first) > 65535)
        std::abort();
    return 0;
}
