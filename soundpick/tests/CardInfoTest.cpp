// The listing rules over card replies: which ports and profiles make entries, the default
// marks and both output forms.
#include "soundpick/CardInfo.h"

#include <gtest/gtest.h>

using namespace soundpick;

namespace {

// The description is derived from the name, so expected lines can be read straight off the profile
// names.
ProfileInfo profile(const std::string& name, uint32_t sinks, uint32_t sources, uint32_t prio)
{
    return {name, name + " desc", sinks, sources, prio};
}

PortInfo port(const std::string& name, uint32_t prio, bool out, Availability a, std::vector<std::string> profiles)
{
    return {name, prio, out, a, std::move(profiles)};
}

// Joins the formatted entries in the order list_outputs returns them, so one comparison checks
// selection, order and marks together.
std::string text(const CardInfo& c)
{
    std::string s;
    for (auto& e : list_outputs(c))
        s += format_entry(e);
    return s;
}

TEST(CardInfoTest, portsByPriorityWithUsableProfilesAndTheirDefault)
{
    CardInfo c;
    c.name = "pci";
    c.description = "Built-in";
    c.profiles = {profile("duplex", 1, 1, 10), profile("out", 1, 0, 50), profile("duplex-hq", 1, 1, 20),
                  profile("in", 0, 1, 90)};
    c.ports = {
        port("speaker", 100, true, Availability::Unknown, {"duplex", "out", "duplex-hq"}),
        port("mic", 200, false, Availability::Yes, {"duplex", "in"}),        // input: no entries
        port("hdmi", 300, true, Availability::No, {"duplex-hq", "in"}),       // "in" has no sink
        port("spdif", 0, true, Availability::Yes, {"duplex"}),                // priority 0: dropped
        port("line", 100, true, Availability::Yes, {"duplex"}),               // ties keep card order
    };
    // The port of priority 300 comes first although it is unavailable. For "speaker", the profile
    // "out" has the highest priority (50) but no source, so it gives way to the two that have both
    // directions; of those, "duplex-hq" (20) beats "duplex" (10) and takes the default mark.
    EXPECT_EQ(text(c), "- pci/duplex-hq/hdmi Built-in duplex-hq desc *default*\n"
                       "? pci/duplex/speaker Built-in duplex desc\n"
                       "? pci/duplex-hq/speaker Built-in duplex-hq desc *default*\n"
                       "+ pci/duplex/line Built-in duplex desc *default*\n");
}

TEST(CardInfoTest, sinkOnlyProfilesServeWhenNoneHasBoth)
{
    CardInfo c;
    c.name = "usb";
    c.description = "Headset";
    c.profiles = {profile("a", 1, 0, 5), profile("b", 2, 0, 5), profile("none", 0, 0, 99)};
    // "none" has the highest priority, 99, but no sink, so it must neither be listed nor take the
    // default mark.
    c.ports = {port("phones", 10, true, Availability::Yes, {"none", "a", "b"})};
    // Equal priorities: the first is the default.
    EXPECT_EQ(text(c), "+ usb/a/phones Headset a desc *default*\n+ usb/b/phones Headset b desc\n");
}

TEST(CardInfoTest, cardWithOnlyZeroPriorityPortsHasNoEntries)
{
    CardInfo c;
    c.name = "x";
    c.profiles = {profile("p", 1, 1, 1)};
    c.ports = {port("a", 0, true, Availability::Yes, {"p"}), port("b", 0, true, Availability::Yes, {"p"})};
    // With no port left to list, the usable profile "p" alone must not produce an entry.
    EXPECT_TRUE(list_outputs(c).empty());
}

TEST(CardInfoTest, jsonEntryHasTheFourMembers)
{
    OutputEntry e{'+', "c\"1", "p", "q", "Card", "Prof", true};
    std::string s;
    // The indent of -1 puts the object on one line. The quote inside the card name must come out
    // escaped in the id.
    entry_json(e)->stringify(s, -1);
    EXPECT_EQ(s, R"({ "available": "+", "default": true, "desc": "Card Prof", "id": "c\"1/p/q" })");
}

} // namespace
