// A private message bus for the D-Bus tests: a dbus-daemon with a system-bus-like policy (method
// calls denied unless a policy allows them) plus optional policy files, listening on a socket in
// a scratch folder; stopped with the object. Point DBUS_SYSTEM_BUS_ADDRESS at address().
#pragma once

#include "TelvoraTestSupport.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace telvoratest {

class PrivateBus {
public:
    // strict: the default context denies method calls and name ownership, as the system bus
    // does; otherwise everyone may call and own everything. Each policy file is included.
    PrivateBus(bool strict, const std::vector<std::string>& policies)
    {
        std::string conf = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                           " <type>system</type>\n <listen>unix:path=" +
                           m_dir.file("bus") + "</listen>\n <auth>EXTERNAL</auth>\n <policy context=\"default\">\n"
                           "  <allow user=\"*\"/>\n";
        if (strict)
            conf += "  <deny own=\"*\"/>\n  <deny send_type=\"method_call\"/>\n  <allow send_type=\"signal\"/>\n"
                    "  <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
                    "  <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
                    "  <allow receive_type=\"method_call\"/>\n  <allow receive_type=\"method_return\"/>\n"
                    "  <allow receive_type=\"error\"/>\n  <allow receive_type=\"signal\"/>\n"
                    "  <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
                    "  <allow send_destination=\"org.freedesktop.DBus\""
                    " send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n";
        else
            conf += "  <allow own=\"*\"/>\n  <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "  <allow eavesdrop=\"true\"/>\n";
        conf += " </policy>\n";
        for (const std::string& p : policies)
            conf += " <include>" + p + "</include>\n";
        conf += "</busconfig>\n";
        std::string file = m_dir.write("bus.conf", conf);
        Outcome r = run("dbus-daemon --config-file=" + quote(file) + " --fork --print-pid --print-address");
        std::istringstream lines(r.out);
        std::getline(lines, m_address);
        std::string pid;
        std::getline(lines, pid);
        m_pid = pid.empty() ? 0 : std::stoi(pid);
    }
    ~PrivateBus()
    {
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return m_pid > 0 && !m_address.empty(); }
    const std::string& address() const { return m_address; }
    const Scratch& dir() const { return m_dir; }

    // Asks the player on this bus for a snapshot into `name` until it answers "(uint32 …", at
    // most `tries` times 100 ms apart; the last reply.
    std::string requestSnapshot(const std::string& name, int tries) const
    {
        std::string reply;
        for (int i = 0; i < tries && reply.find("(uint32 ") != 0; ++i) {
            reply = run("env DBUS_SYSTEM_BUS_ADDRESS=" + quote(m_address) +
                        " gdbus call --system -d com.morvanel.telvora -o /com/morvanel/QovPlayer/Telvora -m "
                        "com.morvanel.QovPlayer.Telvora1.Player.RequestSnapshot \"'" + name + "'\" 2>&1")
                        .out;
            if (reply.find("(uint32 ") != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return reply;
    }

private:
    Scratch m_dir;
    std::string m_address;
    int m_pid = 0;
};

} // namespace telvoratest
