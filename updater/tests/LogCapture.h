// Test helper: captures every updater log line of a test in a scratch file and hands it back.
#pragma once

#include "updater/Logger.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace updater::test {

class LogCapture {
public:
    explicit LogCapture(LogLevel threshold = TRACE)
    {
        char tmpl[] = "/tmp/updater-log-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        m_strPath = tmpl;
        auto& l = Logger::instance();
        m_oldLevel = l.level();
        m_bOldStderr = l.stderrOn();
        l.setLevel(threshold);
        l.setStderr(false);
        l.addFile(m_strPath, TRACE, false);
    }
    ~LogCapture()
    {
        auto& l = Logger::instance();
        l.removeFile(m_strPath);
        l.setLevel(m_oldLevel);
        l.setStderr(m_bOldStderr);
        unlink(m_strPath.c_str());
    }
    std::string text() const
    {
        std::ifstream in(m_strPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool has(const std::string& s) const { return text().find(s) != std::string::npos; }
    const std::string& path() const { return m_strPath; }

private:
    std::string m_strPath;
    LogLevel m_oldLevel;
    bool m_bOldStderr;
};

// A scratch directory removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/updater-test-XXXXXX";
        m_strPath = mkdtemp(tmpl);
    }
    ~ScratchDir() { std::system(("rm -rf '" + m_strPath + "'").c_str()); }
    const std::string& path() const { return m_strPath; }
    std::string file(const std::string& name) const { return m_strPath + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream out(file(name), std::ios::binary);
        out << content;
        return file(name);
    }

private:
    std::string m_strPath;
};

// Standard output of a shell command.
inline std::string shellOutput(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

} // namespace updater::test
