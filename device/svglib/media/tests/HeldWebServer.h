// mediatest::HeldWebServer: a loopback web server (tests/data/held-body-server.py, ranges served)
// whose answers' headers come at once and their bodies once the test lets them: a link that
// stalls after the headers. Serves one file copied into a private folder that goes with it.
#pragma once

#include "device/resac/tests/LoopbackServers.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mediatest {

class HeldWebServer {
public:
    // `source`: the file served, under its own name.
    explicit HeldWebServer(const std::string& source) : m_root(qovtest::makeTempDir("held-body"))
    {
        std::filesystem::copy_file(source, m_root + "/" + std::filesystem::path(source).filename().string());
        peer = std::make_unique<qovtest::PythonPeer>(QOV_TEST_DATA "/held-body-server.py", "held-peer",
                                                     std::vector<std::string>{m_root, m_root + "/gate"});
    }
    ~HeldWebServer()
    {
        peer.reset();
        qovtest::removeTree(m_root);
    }
    HeldWebServer(const HeldWebServer&) = delete;
    HeldWebServer& operator=(const HeldWebServer&) = delete;

    // The bodies held and to come go on.
    void release() { std::ofstream(m_root + "/gate") << "open\n"; }
    // The bodies of the answers from now on wait again, until the next release.
    void hold() { std::filesystem::remove(m_root + "/gate"); }

    std::unique_ptr<qovtest::PythonPeer> peer;

private:
    std::string m_root;
};

} // namespace mediatest
