/*
 * Splits the driver's input text into fields and admits a field only after a length, range or form
 * check. Form decoding feeds command parsing, where one table picks the command kind from the path
 * and a switch then reads that kind's fields. The functions keep no state between calls and report
 * failure through their return value. Output structs may be partly filled by then, so a caller
 * must drop them on false.
 */
#include "device/svglib/web/webrender/driver/DriverCommands.h"

#include <cerrno>
#include <cstdlib>

namespace webrender {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A percent sign not followed by two hex digits stays as it is, so "100%" survives, while "%2B"
// becomes 2 * 16 + 11 = 43, a plus sign.
std::string unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Leaves out untouched on failure, which lets callers preset a default. Empty text fails, so a
// missing parameter is refused wherever a number is required.
bool toInt(const std::string& s, long min, long max, long& out)
{
    if (s.empty() || s.size() > 12)
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    // A non-zero *end means text was left over, as in "12px".
    if (errno || !end || *end || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool webAddress(const std::string& u)
{
    return u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0;
}

} // namespace

// A repeated name keeps its last value, and a name without "=" gets an empty one: "a=1&&b" gives a
// = "1" and b = "".
std::map<std::string, std::string> decodeForm(const std::string& text)
{
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        // Pairs are cut before unescaping, so an encoded "%26" or "%3D" stays inside its value
        // instead of splitting it.
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            out[unescape(pair.substr(0, eq))] = eq == std::string::npos ? std::string() : unescape(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

bool parseDriverArguments(const std::vector<std::string>& a, DriverArguments& out, std::string& error)
{
    // The counts include the program name; the error text leaves it out.
    const bool proxy = a.size() == 22;
    if (a.size() != 20 && !proxy) {
        error = "expected 19 or 21 arguments";
        return false;
    }
    static const char* const names[] = {"--disk-cache",           "--disk-cache-path",     "--max-disk-cache-size",
                                        "--local-storage-path",   "--local-storage-quota", "--offline-storage-path",
                                        "--offline-storage-quota", "--cookies-file"};
    // Option names must come in this fixed order at odd indexes 1 to 15, each followed by its
    // value. The path values are therefore at 4, 8, 12 and 16.
    for (size_t i = 0; i < 8; ++i)
        if (a[1 + 2 * i] != names[i]) {
            error = std::string("expected ") + names[i];
            return false;
        }
    out.diskCachePath = a[4];
    out.localStoragePath = a[8];
    out.offlineStoragePath = a[12];
    out.cookiesFile = a[16];
    // Script, port and frame directory follow at 17 to 19, or at 19 to 21 after a proxy pair.
    size_t at = 17;
    if (proxy) {
        if (a[17] != "--proxy") {
            error = "expected --proxy";
            return false;
        }
        out.proxy = a[18];
        at = 19;
    }
    out.script = a[at];
    long port = 0;
    if (a[at + 1] != "auto" && !toInt(a[at + 1], 1, 65535, port)) {
        error = "bad port";
        return false;
    }
    out.port = static_cast<unsigned>(port);
    out.frameDir = a[at + 2];
    // Refuses ".." anywhere in the text, even within a folder name such as "a..b".
    if (out.frameDir.empty() || out.frameDir.find("..") != std::string::npos) {
        error = "bad frame directory";
        return false;
    }
    return true;
}

// Lines with other prefixes are skipped, a repeated one overrides the earlier, and the last needs
// no newline. A carriage return would count as part of the token and fail the length check.
bool parseLaunchPipe(const std::string& text, LaunchSecrets& out)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("token ", 0) == 0)
            out.token = line.substr(6);
        else if (line.rfind("proxy-auth ", 0) == 0)
            out.proxyAuth = line.substr(11);
        start = end + 1;
    }
    if (out.token.size() != 32)
        return false;
    for (char c : out.token)
        if (hexValue(c) < 0)
            return false;
    return true;
}

bool parseCommand(const std::string& method, const std::string& path, const std::string& query,
                  const std::string& body, const std::string& contentType, Command& out, int& status)
{
    static const std::map<std::string, Command::Kind> kinds = {
        {"/open", Command::Open},       {"/resize", Command::Resize},   {"/click", Command::Click},
        {"/mouseDown", Command::MouseDown}, {"/mouseUp", Command::MouseUp}, {"/keyDown", Command::KeyDown},
        {"/keyUp", Command::KeyUp},     {"/keyPress", Command::KeyPress}, {"/close", Command::Close}};
    // The status is set ahead of each group of checks, so an early return already carries the
    // right answer: 404 for an unknown path, 400 from there on.
    status = 404;
    auto k = kinds.find(path);
    if (k == kinds.end())
        return false;
    status = 400;
    // Resetting here leaves fields that the kind doesn't use at their defaults.
    out = Command();
    out.kind = k->second;
    if (method != "GET" && method != "POST")
        return false;
    std::map<std::string, std::string> p = decodeForm(query);
    long v = 0;
    if (!toInt(p["id"], 1, 0x7fffffffL, v))
        return false;
    out.id = static_cast<unsigned long>(v);
    auto integer = [&](const char* name, long min, long max, int32_t& field) {
        long n = 0;
        if (!toInt(p[name], min, max, n))
            return false;
        field = static_cast<int32_t>(n);
        return true;
    };
    auto viewport = [&] {
        // The pointer stays valid while the lookups below insert missing names, because std::map
        // never moves its elements.
        const char* zoom = p["zoom"].c_str();
        char* end = nullptr;
        out.zoom = std::strtod(zoom, &end);
        // Scroll offsets may be negative, down to -8192 * 16 = -131072. The zoom must be non-empty
        // and fully consumed; "nan" parses but fails the range comparison.
        return integer("renderWidth", 1, kMaxSide, out.renderWidth) &&
               integer("renderHeight", 1, kMaxSide, out.renderHeight) &&
               integer("windowWidth", 1, kMaxSide, out.windowWidth) &&
               integer("windowHeight", 1, kMaxSide, out.windowHeight) && integer("scrollX", -kMaxSide * 16L, kMaxSide * 16L, out.scrollX) &&
               integer("scrollY", -kMaxSide * 16L, kMaxSide * 16L, out.scrollY) &&
               integer("deviceWidth", 1, kMaxSide, out.deviceWidth) &&
               integer("deviceHeight", 1, kMaxSide, out.deviceHeight) && *zoom && end && !*end &&
               out.zoom >= 0.05 && out.zoom <= 16;
    };
    switch (out.kind) {
    case Command::Open:
        if (!viewport())
            return false;
        out.alpha = p["alpha"] == "true";
        out.userAgent = p["userAgent"];
        out.customHeaders = p["customHeaders"];
        // The presence of "base" selects inline markup. count() is used because p["base"] would
        // create the entry and make it look present.
        if (p.count("base")) {
            out.base = p["base"];
            if (method != "POST" || contentType.rfind("text/html", 0) != 0 || !webAddress(out.base))
                return false;
            out.markup = body;
        } else {
            // A URI that passes is never empty, which the driver relies on to tell this form from
            // markup.
            out.uri = p["uri"];
            if (!webAddress(out.uri))
                return false;
            // Credentials are read from the form body only, not from the query.
            if (!body.empty()) {
                if (contentType.rfind("application/x-www-form-urlencoded", 0) != 0)
                    return false;
                std::map<std::string, std::string> secret = decodeForm(body);
                out.user = secret["user"];
                out.pass = secret["pass"];
            }
        }
        break;
    case Command::Resize:
        if (!viewport())
            return false;
        break;
    case Command::Click:
    case Command::MouseDown:
    case Command::MouseUp:
        if (!integer("x", -kMaxSide * 16L, kMaxSide * 16L, out.x) ||
            !integer("y", -kMaxSide * 16L, kMaxSide * 16L, out.y) || !integer("button", 0, 2, out.button))
            return false;
        break;
    case Command::KeyDown:
    case Command::KeyUp: {
        out.code = p["code"];
        // The name itself isn't checked here: the driver looks it up later and ignores an unknown
        // key, though the answer was 200.
        if (out.code.empty() || out.code.size() > 32 || !toInt(p["flags"], 0, 0x7fffffffL, v))
            return false;
        out.flags = static_cast<uint32_t>(v);
        break;
    }
    case Command::KeyPress:
        out.text = p["text"];
        // The limit counts decoded bytes, so "%C3%A9" counts as two; empty text passes.
        if (out.text.size() > 4096)
            return false;
        break;
    case Command::Close:
        break;
    }
    // Means the command is well formed, not that its page exists: the driver drops commands other
    // than open for unknown ids.
    status = 200;
    return true;
}

} // namespace webrender
