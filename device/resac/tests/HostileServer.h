// Test peer on 127.0.0.1: tests/data/hostile-server.py (endless and slow bodies, a reply held
// until several requests are open), started by the fixture and stopped when it goes away.
#pragma once

#include "device/resac/tests/LoopbackServers.h"

#include <stdexcept>
#include <string>

namespace qovtest {

class HostileServer {
public:
    HostileServer() : m_dir(makeTempDir("hostile"))
    {
        // Port 0: the server reports the port it holds, so no other test can take it first.
        std::string portFile = m_dir + "/port";
        m_proc.start({kPython3, std::string(QOV_SOURCE_DIR) + "/device/resac/tests/data/hostile-server.py", "0",
                      portFile},
                     m_dir + "/stderr.log");
        m_port = m_proc.waitForPortFile(portFile);
        if (m_port == 0)
            throw std::runtime_error("hostile-server.py did not start: see " + m_dir);
    }
    ~HostileServer()
    {
        m_proc.stop();
        removeTree(m_dir);
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string url(const std::string& pathAndQuery) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
    }

private:
    std::string m_dir;
    int m_port = 0;
    ChildProcess m_proc;
};

} // namespace qovtest
