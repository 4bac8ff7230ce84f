// What the remote-store benchmarks share: a factory with the property names interned and no debug
// logging, and the ratio of a tool's run to ours (the tool's run goes first, under the same key).
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/ResourceManager.h"
#include "utils/XMLUtils.h"
#include "utils/qovlog.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

namespace storebench {

inline ResourceFactory& factory()
{
    // As on a player: no debug lines formatted per request.
    static bool logging = qovlog::configureBasic(true, true);
    (void)logging;
    static bool names = [] {
        XMLUtils::init();
        ResourceManager::init();
        return true;
    }();
    (void)names;
    static ResourceFactory f(nullptr, "bench");
    return f;
}

inline double nowNs()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The tool's time per iteration under `key`; for our run, the counter `counter` = tool / ours
// (above 1: we are faster).
inline void report(benchmark::State& state, const std::string& key, double ns, bool isTool,
                   const char* counter)
{
    static std::map<std::string, double> toolNsPerIter;
    double perIter = ns / static_cast<double>(state.iterations());
    if (isTool)
        toolNsPerIter[key] = perIter;
    else if (toolNsPerIter.count(key))
        state.counters[counter] = toolNsPerIter[key] / perIter;
}

inline void shell(benchmark::State& state, const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

} // namespace storebench
