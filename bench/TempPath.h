// tempPath: a name in the temporary folder the benchmark was given (TMPDIR, else /tmp), for the
// scratch files and folders a benchmark makes; tools/run-bench gives each binary its own and
// lists what it left there. Header only; bench/ only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qovbench {

inline std::string tempPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir && *dir ? dir : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return name.empty() ? base : base + "/" + name;
}

// Removes `path` (a file, or a folder with everything in it) when the benchmark exits: for what a
// benchmark makes once and keeps for its whole run.
inline void removeAtExit(const std::string& path)
{
    struct Paths {
        std::mutex lock; // guards list
        std::vector<std::string> list;
    };
    static Paths* s_paths = [] {
        auto* p = new Paths; // never destroyed: the exit handler reads it after the statics went
        std::atexit([] {
            std::lock_guard<std::mutex> g(s_paths->lock);
            for (const std::string& q : s_paths->list) {
                std::error_code ec;
                std::filesystem::remove_all(q, ec);
            }
        });
        return p;
    }();
    std::lock_guard<std::mutex> g(s_paths->lock);
    s_paths->list.push_back(path);
}

} // namespace qovbench
