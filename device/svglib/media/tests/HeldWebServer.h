// mediatest::HeldWebServer: a loopback web server (tests/data/held-body-server.py, ranges served)
// whose answers' headers come at once and their bodies once the test lets them: a link that
// stalls after the headers (or, by `hold`, one silent from the start, or a body cut half-way), or
// one whose every answer follows a plan (`plan`). Serves one file copied into a private folder
// that goes with it, and counts the GETs.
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
    // What waits for release(): the body after its headers, the whole answer, or nothing (the
    // headers and half the body come at once, then the connection closes); or, until release and
    // served whole after it, every answer "503", every body cut so, every connection refused.
    enum class Hold { Body, Headers, Cut, Unavailable, CutFirst, Refused };
    static const char* holdName(Hold hold)
    {
        switch (hold) {
        case Hold::Headers: return "headers";
        case Hold::Cut: return "cut";
        case Hold::Unavailable: return "503";
        case Hold::CutFirst: return "cutfirst";
        case Hold::Refused: return "refused";
        default: return "body";
        }
    }

    // `source`: the file served, under its own name.
    explicit HeldWebServer(const std::string& source, Hold hold = Hold::Body)
        : m_root(qovtest::makeTempDir("held-body"))
    {
        std::filesystem::copy_file(source, m_root + "/" + std::filesystem::path(source).filename().string());
        peer = std::make_unique<qovtest::PythonPeer>(QOV_TEST_DATA "/held-body-server.py", "held-peer",
                                                     std::vector<std::string>{m_root, m_root + "/gate", holdName(hold)});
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
    // GETs the server took so far.
    size_t requests() const
    {
        std::ifstream in(m_root + "/requests");
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            ++n;
        return n;
    }
    // The bodies of the answers from now on wait again, until the next release.
    void hold() { std::filesystem::remove(m_root + "/gate"); }
    // How the GETs are answered from the first on, one word each ("ok", "503", "cut", "silent":
    // held-body-server.py), and every GET after them whole.
    void plan(const std::vector<std::string>& answers)
    {
        std::ofstream out(m_root + "/plan.tmp");
        for (const std::string& a : answers)
            out << a << "\n";
        out.close();
        std::filesystem::rename(m_root + "/plan.tmp", m_root + "/plan");
    }

    std::unique_ptr<qovtest::PythonPeer> peer;

private:
    std::string m_root;
};

} // namespace mediatest
