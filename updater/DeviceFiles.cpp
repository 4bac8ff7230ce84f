/*
 * Reads random bytes, identifier values and os-release values from the paths in SystemPaths. The
 * two text readers go line by line and share trimTrailingSpace(), but readIdentifier() stops at
 * the first usable value while readOsReleaseValue() reads to the end so that a later match
 * replaces an earlier one. firmwareVersion() builds on the latter. Each call opens and closes its
 * own file, so nothing is cached between calls.
 */
#include "updater/DeviceFiles.h"

#include "updater/Logger.h"
#include "updater/SystemPaths.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace updater {

namespace {

void trimTrailingSpace(std::string& s)
{
    // The cast matters: isspace is undefined for negative char values. The newline that fgets
    // keeps goes here as well.
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
}

} // namespace

bool readRandomBytes(void* buffer, size_t count)
{
    logMessage(DEBUG, "requesting %zu random bytes", count);
    const std::string& path = SystemPaths::ms_strRandom;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::string err = errnoText();
        logMessage(ERROR, "could not open '%s' to gather random data (%s).", path.c_str(), err.c_str());
        return false;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    bool ok = true;
    while (got < count) {
        // read may deliver less than asked, so each round continues at p + got for the remainder.
        ssize_t n = read(fd, p + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Looping on a failing or exhausted source would never end.
            std::string err = n < 0 ? errnoText() : "end of file";
            logMessage(ERROR, "could not read random data from '%s' (%s).", path.c_str(), err.c_str());
            ok = false;
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

std::string readIdentifier(const std::string& key)
{
    const std::string& path = SystemPaths::ms_strIdentifiers;
    FILE* f = fopen(path.c_str(), "re");
    if (!f) {
        std::string err = errnoText();
        logMessage(WARNING, "could not open %s: %s", path.c_str(), err.c_str());
        return std::string();
    }
    std::string result;
    char line[128]; // longer lines arrive in pieces, each taken as a line
    while (fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0' || *p == '#')
            continue;
        const char* eq = strchr(p, '=');
        if (!eq)
            continue;
        // The text before "=" must equal the key exactly; a blank in front of "=" counts as part
        // of it and prevents a match.
        if (std::string(p, eq) != key)
            continue;
        std::string value(eq + 1);
        // Trimmed before the quote test, since the closing quote has to be the last character.
        trimTrailingSpace(value);
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
            if (value.size() < 2 || value.back() != value[0])
                break; // an unclosed quote ends the search with nothing
            // A quoted abc has size 5, so three characters from index 1 remain.
            value = value.substr(1, value.size() - 2);
        }
        // An empty value, quoted or not, doesn't end the search; a later line with the same key
        // can still supply one.
        if (!value.empty()) {
            result = value;
            break;
        }
    }
    fclose(f);
    return result;
}

bool readOsReleaseValue(const std::string& prefix, std::string& out)
{
    FILE* f = fopen(SystemPaths::ms_strOsRelease.c_str(), "re");
    if (!f) {
        // Only a missing file leads to the fallback; other errors, such as denied permission, fail
        // at once.
        if (errno != ENOENT)
            return false;
        f = fopen(SystemPaths::ms_strOsReleaseFallback.c_str(), "re");
        if (!f)
            return false;
    }
    bool matched = false;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        // The match starts at the first column, so an indented line is passed over.
        if (strncmp(line, prefix.c_str(), prefix.size()) != 0)
            continue;
        std::string raw(line + prefix.size());
        trimTrailingSpace(raw);
        if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
            raw.erase(0, 1);
            if (!raw.empty())
                raw.pop_back();
        }
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            // A backslash makes the next character literal, so \$ yields $; one at the very end is
            // dropped.
            if (raw[i] == '\\') {
                if (i + 1 == raw.size())
                    break;
                value += raw[++i];
            } else {
                value += raw[i];
            }
        }
        // Written only on a match, so a caller's preset value survives when the key is absent.
        out = value;
        matched = true;
    }
    fclose(f);
    return matched;
}

std::string firmwareVersion()
{
    std::string v;
    if (!readOsReleaseValue("VERSION_ID=", v))
        return std::string();
    return v;
}

} // namespace updater
