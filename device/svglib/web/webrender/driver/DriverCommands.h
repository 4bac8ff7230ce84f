// What the driver program `telvora-webrender` reads from outside: its command line, the launch
// pipe (token, proxy credentials) and each command (path, query, body), checked into plain
// values. No network or browser code here, so that the fuzz targets reach these alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace webrender {

struct DriverArguments {
    std::string diskCachePath, localStoragePath, offlineStoragePath, cookiesFile, proxy, script, frameDir;
    unsigned port = 0; // 0: "auto"
};

// The 20 (22 with "--proxy") arguments, argv[0] included; false with the reason otherwise.
bool parseDriverArguments(const std::vector<std::string>& argv, DriverArguments& out, std::string& error);

struct LaunchSecrets {
    std::string token;     // 32 hexadecimal digits
    std::string proxyAuth; // "user:password" or empty
};

// The launch pipe's lines ("token …", "proxy-auth …"); false without a well-formed token.
bool parseLaunchPipe(const std::string& text, LaunchSecrets& out);

struct Command {
    enum Kind { Open, Resize, Click, MouseDown, MouseUp, KeyDown, KeyUp, KeyPress, Close } kind = Close;
    unsigned long id = 0;
    // Open
    std::string uri, base, markup, user, pass, userAgent, customHeaders;
    bool alpha = false;
    // Open and Resize
    int32_t renderWidth = 0, renderHeight = 0, windowWidth = 0, windowHeight = 0, scrollX = 0, scrollY = 0,
            deviceWidth = 0, deviceHeight = 0;
    double zoom = 1;
    // Input
    int32_t x = 0, y = 0, button = 0;
    std::string code, text;
    uint32_t flags = 0;
};

// One command; false (with the HTTP status to answer: 400 or 404) when it is not one.
// `query` is the raw query text; `body` and `contentType` as sent.
bool parseCommand(const std::string& method, const std::string& path, const std::string& query,
                  const std::string& body, const std::string& contentType, Command& out, int& status);

// The decoded pairs of a query or form text ("+" is a space).
std::map<std::string, std::string> decodeForm(const std::string& text);

// Sizes a frame may have: 1 to 8192 a side.
constexpr int32_t kMaxSide = 8192;

} // namespace webrender
