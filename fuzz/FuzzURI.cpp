// Fuzz target of URI::fromString, the text forms and resolution. Input: a flag byte (bit 0:
// bracket mode), then the reference text, optionally a newline and a base text.
#include "utils/URI.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

std::vector<std::string> nonEmptySegments(const URI::Path& p)
{
    std::vector<std::string> out;
    for (const std::string& s : p.getSegments())
        if (!s.empty())
            out.push_back(s);
    return out;
}

void exercise(const URI& uri, bool bracket)
{
    std::string text = uri.toString(bracket);
    std::string user = uri.toUserString(bracket);
    (void)user;
    if (uri.isEmpty())
        return;
    const std::string& scheme = uri.getScheme();
    for (char c : scheme)
        check(!(c >= 'A' && c <= 'Z'));
    // A file name must name exactly the segments the path holds: no decoded '/' or NUL may
    // add or hide a directory level, and no ".." may climb out of an absolute path.
    std::string name = uri.getFileName();
    if (!name.empty()) {
        check(name.find('\0') == std::string::npos);
        URI::Path back = URI::Path::fromFileName(name);
        if (uri.getPath().isAbsolute())
            check(!back.contains(".."));
        check(nonEmptySegments(back) == nonEmptySegments(uri.getPath()));
    }
    URI::Path under;
    if (uri.getPathUnder(URI::fromString("file:/srv/"), under))
        check(!under.contains("..") && under.toFileName() == under.toString());
    uri.queryString();
    uri.queryStringCanonical();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    bool bracket = data[0] & 1;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t nl = input.find('\n');
    std::string refText = input.substr(0, nl);
    std::string baseText = nl == std::string::npos ? std::string("http://h/a/b/c?q") : input.substr(nl + 1);

    URI ref = URI::fromString(refText, bracket);
    URI base = URI::fromString(baseText, bracket);
    exercise(ref, bracket);
    exercise(base, bracket);

    if (!ref.isEmpty()) {
        // Parsing stored the normalised escaped forms: printing and parsing again is stable.
        URI again = URI::fromString(ref.toString(bracket), bracket);
        URI third = URI::fromString(again.toString(bracket), bracket);
        check(again.toString(bracket) == third.toString(bracket));
        // udp and rtp always write an authority, so a path parsed without one (relative, or with a
        // leading ".." that only relative dot removal keeps) reads back differently.
        bool udpRelative = (ref.getScheme() == "udp" || ref.getScheme() == "rtp") &&
                           (!ref.getPath().isAbsolute() || ref.getPath().contains(".."));
        // Without a host no authority is written, so user information and port are not printed.
        bool hostlessUser = ref.getHostName().empty() && (!ref.getUserInfo().empty() || ref.getPort() != 0);
        check(bracket || udpRelative || hostlessUser || again.compare(ref) == 0);
    }

    URI resolved = ref;
    resolved.resolve(base);
    exercise(resolved, bracket);
    URI rel = resolved;
    rel.makeRelative(base);
    exercise(rel, bracket);
    exercise(URI::commonBase(ref, base), bracket);
    exercise(ref.resourceDir(), bracket);
    return 0;
}
