// The HDMI-CEC thread's back-end on the scripted adapter and TV, driven pass by pass on a test
// clock, with an output device that records DPM and a display-information file in a scratch
// folder.
#pragma once

#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/comportfsm/testing/FakeCec.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/paint/PaintDevice.h"
#include "utils/JSON.h"
#include "utils/tests/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace comport::test {
namespace { // the log capture is per file

class FakeOutputDevice : public svg::OutputDevice {
public:
    // Has no lock, unlike the recorded DPM calls: fill it before the device is handed to the
    // back-end, as CecRig's constructor does.
    std::vector<svg::OutputInfo> infos;
    std::vector<svg::OutputInfo> getOutputInfos() const override { return infos; }
    void setDPMState(bool off) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vDPM.push_back(off);
    }
    // Returns a copy taken under the lock, so a test can go through it while another thread is
    // still adding calls.
    std::vector<bool> dpm() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vDPM;
    }

private:
    mutable std::mutex m_lock; // guards m_vDPM
    std::vector<bool> m_vDPM;
};

// The back-end with the steps tests need in reach.
class TestCec : public HdmiCecLinuxMedia {
public:
    using HdmiCecLinuxMedia::HdmiCecLinuxMedia;
    using HdmiCec::addMsgAction;
    using HdmiCec::hasDueWork;
    using HdmiCec::m_lstActions;
    using HdmiCec::m_oTV;
    using HdmiCec::processRxMsg;
    using HdmiCec::queueTxMsg;
    using HdmiCec::queueTxMsgNoDup;
    using HdmiCecLinuxMedia::sendMessage;
    bool activeSourceSent() const { return m_bActiveSourceSent; }
    DisplayPower requested()
    {
        // setDisplayPowerState() may be called from another thread than the one running the
        // passes, so the request is read under the back-end's own mutex.
        std::lock_guard<std::mutex> g(m_mutex);
        return m_eRequestedPower;
    }
};

// A file that is missing or cannot be opened reads as "", so tests can poll for a file that is not
// written yet.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The JSON text with sorted keys as jq prints it ("" when jq cannot read it).
inline std::string jqSorted(const std::string& dir, const std::string& text)
{
    const std::string in = dir + "/jq-in.json";
    qovtest::writeFile(in, text);
    std::string out;
    // The path goes to the shell unquoted, so dir must hold no blanks or shell characters. The
    // text itself is passed in a file and needs no quoting.
    if (FILE* p = popen(("jq -S . " + in + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        // jq may print part of its output before it meets an error; a non-zero exit drops that
        // part, so the caller gets "" and no half text.
        if (pclose(p) != 0)
            out.clear();
    }
    return out;
}

struct RigOutput {
    std::string name;
    bool connected = true;
    bool hdmi = true;
};

class CecRig {
public:
    using Output = RigOutput;

    // Sets up clock, file path and outputs but starts no discovery; begin() does that, so a test
    // can first change the TV's answers or the path. Without withAdapter there is neither a device
    // node nor a udev entry.
    explicit CecRig(std::vector<Output> outputs = {{"card0-HDMI-A-1"}}, sim::FakeCecIo::Adapter adapter = {},
                    bool withAdapter = true)
        : io(std::make_shared<sim::FakeCecIo>()), dir(qovtest::makeTempDir("cec-rig"))
    {
        for (const auto& o : outputs)
            device.infos.emplace_back(o.name, o.connected, o.hdmi, 0x1000,
                                      JSON::parse("{\"width\": 1920, \"height\": 1080}"));
        auto u = std::make_unique<sim::FakeUdev>(*io);
        // Moving the unique_ptr into the back-end leaves the object where it is, so this pointer
        // stays good for as long as the back-end keeps its udev source.
        udev = u.get();
        if (withAdapter) {
            io->addNode("/dev/cec0", adapter);
            udev->addDevice(internal::UdevDevice{"/sys/devices/cec0", "/dev/cec0", "/devices/cec/cec0", "", adapter.rdev});
        }
        cec = std::make_unique<TestCec>(io, std::move(u));
        // The lambda reads the rig's own member, so time stands still for the back-end until a
        // test changes now.
        cec->setClock([this] { return now; });
        cec->setDisplayInfoPath(dir + "/display-info");
        std::vector<svg::OutputDevice*> devices{&device};
        cec->init(devices);
    }
    ~CecRig()
    {
        // The back-end goes before its folder, so that nothing of it can still use the folder
        // while the tree is removed.
        cec.reset();
        qovtest::removeTree(dir);
    }

    void begin()
    {
        cec->initDiscovery();
        settle();
    }
    // Passes until nothing is left to do at this time.
    void settle()
    {
        // The bound ends the loop even if the back-end reports work for ever. Both steps run in
        // each round, whatever the first returns, and one quiet round of both ends it.
        for (int i = 0; i < 1000; ++i) {
            const bool events = cec->serviceEvents();
            const bool sent = cec->runPass();
            stamp();
            if (!events && !sent)
                break;
        }
    }
    // Moves in steps of 10 ms and settles after each, so work that falls due on the way is done
    // near its time and not all at the end. The time is rounded up to whole steps: advance(15)
    // moves 20 ms.
    void advance(int ms)
    {
        for (int t = 0; t < ms; t += 10) {
            now += 10;
            settle();
        }
    }
    // The frames sent since mark(), as "40:04" (bytes).
    void mark() { m_uMark = io->sent().size(); }
    std::vector<std::string> sentSinceMark() const
    {
        std::vector<std::string> out;
        const auto all = io->sent();
        for (size_t i = m_uMark; i < all.size(); ++i)
            out.push_back(hex(all[i]));
        return out;
    }
    // When each frame was sent (test clock), by index.
    const std::vector<int64_t>& sentTimes() const { return m_vTimes; }
    std::string file() const { return readFile(dir + "/display-info"); }
    bool logged(const std::string& line) { return contains(capture.lines(), line); }
    size_t count(const std::string& line)
    {
        const auto l = capture.lines();
        return static_cast<size_t>(std::count(l.begin(), l.end(), line));
    }

    static bool contains(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The buffer fits a colon, two digits and the closing zero; the first byte gets no colon, so
    // {0x40, 0x04} becomes "40:04".
    static std::string hex(const std::vector<uint8_t>& b)
    {
        std::string s;
        for (size_t i = 0; i < b.size(); ++i) {
            char x[4];
            std::snprintf(x, sizeof x, i ? ":%02x" : "%02x", b[i]);
            s += x;
        }
        return s;
    }

    // Declared before cec, so capturing starts before the back-end is built and ends after it is
    // gone.
    LogCapture capture{HdmiCec::loggerName()};
    std::shared_ptr<sim::FakeCecIo> io;
    sim::FakeUdev* udev = nullptr;
    FakeOutputDevice device;
    std::string dir;
    int64_t now = 1000000;
    std::unique_ptr<TestCec> cec;

private:
    // Adds the present time until there are as many times as frames, so that index i means the
    // same frame in sentTimes() and io->sent(). A frame sent outside settle() gets the time of the
    // next pass.
    void stamp()
    {
        const size_t n = io->sent().size();
        while (m_vTimes.size() < n)
            m_vTimes.push_back(now);
    }
    size_t m_uMark = 0;
    std::vector<int64_t> m_vTimes;
};

} // namespace
} // namespace comport::test
