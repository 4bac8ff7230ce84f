// Test helpers of the web stores: a scratch initial directory (the stores' files go to its
// "webstorage" folder) and a shell runner for the sqlite3 program.
#pragma once

#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace wstest {

class ScratchInitialDir {
public:
    ScratchInitialDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "qov-webstorage-XXXXXX").string();
        if (mkdtemp(t.data()))
            m_path = t;
        qovInitPaths("telvora", m_path);
    }
    ~ScratchInitialDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchInitialDir(const ScratchInitialDir&) = delete;
    ScratchInitialDir& operator=(const ScratchInitialDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The standard output of a shell command, and its status.
inline std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int st = pclose(p);
    if (status)
        *status = st;
    return out;
}

} // namespace wstest
