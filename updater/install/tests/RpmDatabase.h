// Test helper: a scratch rpm database (Debian's rpm keeps it in ~/.rpmdb, so HOME points at a
// scratch folder for the test's duration) seeded with the test repositories' keys and packages.
#pragma once

#include "updater/tests/LogCapture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace updater::test {

inline const std::string kTestRepos = QOV_UPDATER_TEST_REPOS;

class ScratchRpmDatabase {
public:
    explicit ScratchRpmDatabase(const std::vector<std::string>& keys = {"rsa.asc", "dsa.asc"},
                                const std::vector<std::string>& packages = {"qov-release-1.0-1", "appa-1.0-1",
                                                                            "updater-1.19-1"})
    {
        const char* old = getenv("HOME");
        m_strOldHome = old ? old : "";
        m_bHadHome = old != nullptr;
        setenv("HOME", m_dir.path().c_str(), 1);
        std::string cmd = "rpm --initdb";
        for (const auto& k : keys)
            cmd += " && rpmkeys --import '" + kTestRepos + "/" + k + "'";
        if (!packages.empty()) {
            cmd += " && rpm -i --justdb --nodeps";
            for (const auto& p : packages)
                cmd += " '" + kTestRepos + "/rpms/" + p + ".noarch.rpm'";
        }
        m_bOk = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~ScratchRpmDatabase()
    {
        if (m_bHadHome)
            setenv("HOME", m_strOldHome.c_str(), 1);
        else
            unsetenv("HOME");
    }
    bool ok() const { return m_bOk; }
    const ScratchDir& dir() const { return m_dir; }

private:
    ScratchDir m_dir;
    std::string m_strOldHome;
    bool m_bHadHome = false;
    bool m_bOk = false;
};

inline std::string testRpm(const std::string& file)
{
    return kTestRepos + "/rpms/" + file;
}

} // namespace updater::test
