// A font configuration of the test's own: only the folders it names, a cache in a scratch
// folder, so text pictures do not depend on what fonts or settings the machine has.
// The folder is made by the constructor and removed by the destructor.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qovtest {

struct PrivateFontConfig {
    struct Options {
        // Also read the system's conf.d, for its aliases and substitutions (not its folders).
        bool systemRules = false;
        // No hinting, grey antialiasing: the settings pictures are compared under.
        bool unhinted = false;
    };

    PrivateFontConfig(const std::string& name, const std::vector<std::string>& dirs, Options options)
        : folder(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(folder / "cache");
        std::ofstream conf(file());
        conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
        for (const std::string& d : dirs)
            conf << "  <dir>" << d << "</dir>\n";
        conf << "  <cachedir>" << (folder / "cache").string() << "</cachedir>\n";
        if (options.systemRules)
            conf << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n";
        if (options.unhinted)
            for (const char* target : {"pattern", "font"})
                conf << "  <match target=\"" << target << "\">\n"
                     << "    <edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>\n"
                        "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintnone</const></edit>\n"
                        "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
                        "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
                        "  </match>\n";
        conf << "</fontconfig>\n";
    }
    PrivateFontConfig(const PrivateFontConfig&) = delete;
    PrivateFontConfig& operator=(const PrivateFontConfig&) = delete;
    ~PrivateFontConfig()
    {
        if (keep)
            return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::string file() const { return (folder / "fonts.conf").string(); }

    std::filesystem::path folder;
    bool keep = false; // leave the folder, e.g. beside pictures kept for a failed comparison
};

} // namespace qovtest
