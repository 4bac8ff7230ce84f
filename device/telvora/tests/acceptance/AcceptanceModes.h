// `chmod MODE FILE` and `nooverride`: storage the player finds it cannot write, as on an
// appliance whose files were left read-only and whose player does not run with the capability
// that overrides file permissions. Header-only; the runner's thread only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace acceptance {

// One `chmod` step: between the first run and the next (`again`), FILE below the scratch folder
// gets MODE.
struct ModeStep {
    std::string file;
    mode_t mode = 0;
};

// MODE is octal digits only ("0444", "555"); false for anything else.
inline bool parseMode(const std::string& text, mode_t& mode)
{
    if (text.empty() || text.size() > 4)
        return false;
    mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7')
            return false;
        mode = static_cast<mode_t>(mode * 8 + static_cast<mode_t>(c - '0'));
    }
    return true;
}

// Applies the steps; the first failure as a text ("" when all held).
inline std::string applyModes(const std::string& scratch, const std::vector<ModeStep>& steps)
{
    for (const ModeStep& s : steps)
        if (::chmod((scratch + "/" + s.file).c_str(), s.mode) != 0)
            return "chmod " + s.file + ": " + std::strerror(errno);
    return "";
}

// The player's command line run without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH: a root
// runner's player would otherwise write files whatever their mode. Dropped from the bounding
// and the inheritable sets, a root process's exec cannot get them back (its permitted set is
// made of those two), and the ambient set holds nothing outside the inheritable one. A runner
// that is not root has neither to begin with: its command line stays as it is.
inline std::vector<std::string> withoutOverride(std::vector<std::string> argv)
{
    if (::geteuid() != 0)
        return argv;
    static const char* const kCaps = "-dac_override,-dac_read_search";
    argv.insert(argv.begin(), {"setpriv", std::string("--inh-caps=") + kCaps,
                               std::string("--bounding-set=") + kCaps, "--"});
    return argv;
}

} // namespace acceptance
