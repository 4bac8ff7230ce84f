// tempPath: a name in the temporary folder the benchmark was given (TMPDIR, else /tmp), for the
// scratch files and folders a benchmark makes; tools/run-bench gives each binary its own and
// lists what it left there. Header only; bench/ only.
#pragma once

#include <cstdlib>
#include <string>

namespace qovbench {

inline std::string tempPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir && *dir ? dir : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return name.empty() ? base : base + "/" + name;
}

} // namespace qovbench
