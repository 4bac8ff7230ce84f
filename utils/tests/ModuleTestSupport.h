// For the tests that a library behind a module is mapped only when used: what this process has
// mapped, and a case run in a fresh copy of the test program, where nothing has opened a module.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace qovtest {

// The mapped files of this process whose path contains `part`.
inline std::set<std::string> mappedFiles(const std::string& part)
{
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(part, slash) != std::string::npos)
            files.insert(line.substr(slash));
    }
    return files;
}

inline int mappedCount(const std::string& part) { return int(mappedFiles(part).size()); }

inline bool mapped(const std::string& part) { return !mappedFiles(part).empty(); }

// Runs `body` in a fresh copy of this program (the threadsafe death-test style re-executes it);
// the body's text is its failures, printed by the child.
template <class Body> void inFreshProcess(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failures = body();
            if (!failures.empty())
                std::fprintf(stderr, "%s\n", failures.c_str());
            std::fflush(stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A member of a missing module's stand-in table, called with harmless arguments, and its callers'
// test of the result: true when they read it as a failure.
struct MissingCall {
    const char* name;
    std::function<bool()> readsAsFailure;
};

// Every member whose result a caller tests reads as a failure there.
inline void expectEachReadsAsFailure(const std::vector<MissingCall>& calls)
{
    for (const MissingCall& call : calls)
        EXPECT_TRUE(call.readsAsFailure()) << call.name << " reads as success";
}

} // namespace qovtest
