// fuzz::scratchFolder: the one scratch folder of a fuzz target's process, made on first use under
// $TMPDIR (else /tmp) and removed with its contents when the process exits normally. A crash
// exits at once; tools/run-fuzz gives each target a TMPDIR of its own and removes that after
// the run, so a crashed run leaves nothing behind either. Any thread.
// fuzz::keepArtifactsHere: for targets whose inputs change the working directory; called from
// LLVMFuzzerInitialize, it makes libFuzzer's crash files land in the directory the run started
// in whatever the working directory is when an input crashes.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fuzz {

inline const std::string& scratchFolder()
{
    // Never destroyed: the exit handler below runs after the static destructors of this file.
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/qov-fuzz-XXXXXX";
        if (!mkdtemp(templ.data()))
            std::abort();
        auto* made = new std::string(templ);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return made;
    }();
    return *dir;
}

inline void keepArtifactsHere(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
        if (!std::strncmp((*argv)[i], "-artifact_prefix=", 17))
            return;
    std::error_code ec;
    const std::string here = std::filesystem::current_path(ec).string();
    if (ec)
        return;
    // libFuzzer reads the arguments after this returns and keeps pointers into them.
    static std::string flag = "-artifact_prefix=" + here + "/";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(flag.data());
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
}

} // namespace fuzz
