// ScratchInitialDirEnvironment: a test environment that points the initial directory at a fresh
// temporary folder for the whole test binary and removes it afterwards, so that what documents
// keep there (their web stores, the web folder) never lands in the build tree. A binary
// registers it once, in a file of its own:
//   static auto* const g_env = ::testing::AddGlobalTestEnvironment(new qovtest::ScratchInitialDirEnvironment);
// Tests that set their own initial directory put this one back when they are done.
#pragma once

#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qovtest {

class ScratchInitialDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string t = (std::filesystem::temp_directory_path() / "qov-initial-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr) << "no scratch initial directory";
        m_path = t;
        qovInitPaths("telvora", m_path);
    }
    void TearDown() override
    {
        qovInitPaths("telvora", "");
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }

private:
    std::string m_path;
};

} // namespace qovtest
