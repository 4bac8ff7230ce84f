// Players locking one stream's clock through a shared variable: sharedvar-node processes with a
// synthetic 90 kHz stream, the variable on a third node reached over TCP links.
#include "device/sharedvar/tests/SharedVarTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using svtest::Node;
using svtest::waitUntil;

namespace {

bool wrote(Node& n, const std::string& line)
{
    for (const std::string& l : n.output())
        if (l == line)
            return true;
    return false;
}

// The times the node mapped each timestamp to ("map PTS T").
std::map<long long, long long> maps(Node& n)
{
    std::map<long long, long long> out;
    for (const std::string& l : n.output()) {
        std::istringstream in(l);
        std::string word;
        long long pts, t;
        if (in >> word >> pts >> t && word == "map")
            out[pts] = t;
    }
    return out;
}

} // namespace

TEST(SharedPLLNodeTest, aSlaveMapsTheMastersTimestampsAndTakesOverWhenTheMasterGoes)
{
    svtest::TempDir dir;
    Node holder(dir.path, "holder", {"--tcp-port", "0", "--remote-clients"});
    ASSERT_TRUE(holder.ready()) << holder.log();
    const std::string var = "pll@127.0.0.1:" + std::to_string(holder.tcpPort());
    Node master(dir.path, "master", {"--pll", var, "--screen-id", "m"});
    ASSERT_TRUE(waitUntil([&] { return wrote(master, "mode master"); }, 60)) << master.log();
    Node slave(dir.path, "slave", {"--pll", var, "--screen-id", "s"});
    ASSERT_TRUE(waitUntil([&] { return wrote(slave, "mode slave"); }, 60)) << slave.log();
    // Both feed the same timestamps: the slave maps them to the master's times.
    bool compared = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto m = maps(master), s = maps(slave);
            int same = 0;
            for (auto it = s.rbegin(); it != s.rend() && same < 2; ++it)
                if (m.count(it->first) && std::llabs(m[it->first] - it->second) <= 1000)
                    ++same;
            return compared = same >= 2;
        },
        60));
    EXPECT_TRUE(compared);
    // A master that stops releases the variable; the slave claims it at once.
    master.stop();
    EXPECT_TRUE(waitUntil([&] { return wrote(slave, "mode master"); }, 60)) << slave.output().size();
}

TEST(SharedPLLNodeTest, aKilledMastersLeaseIsTakenOverOnceItHasRunOut)
{
    svtest::TempDir dir;
    Node holder(dir.path, "holder", {"--tcp-port", "0", "--remote-clients"});
    ASSERT_TRUE(holder.ready()) << holder.log();
    const std::string var = "pll@127.0.0.1:" + std::to_string(holder.tcpPort());
    Node master(dir.path, "master", {"--pll", var, "--screen-id", "m"});
    ASSERT_TRUE(waitUntil([&] { return wrote(master, "mode master"); }, 60)) << master.log();
    master.kill9(); // no release: the lease stays in the variable
    Node other(dir.path, "other", {"--pll", var, "--screen-id", "o"});
    ASSERT_TRUE(waitUntil([&] { return wrote(other, "mode slave"); }, 60)) << other.log();
    // The same player with its wall clock 601 s on: the lease it reads has run out.
    other.start({"--clock-offset", "601"});
    EXPECT_TRUE(waitUntil([&] { return wrote(other, "mode master"); }, 60)) << other.log();
}
