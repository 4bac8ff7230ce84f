// The auxiliary-command element: sends at each begin and on change while active, never without
// a target and a command, its parameter names, traits and the render-log text.
#include "device/svglib/smil/AuxCmd.h"

#include "device/svglib/smil/testing/TimelineHarness.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kS = 1000000000;

std::string svgDoc(const std::string& body)
{
    return "<svg xmlns='http://www.w3.org/2000/svg'>" + body + "</svg>";
}

// "time target:command(p1|...|p9)" for every command the runtime root queued.
std::vector<std::string> sent(svg::TopLevel& root)
{
    std::vector<std::string> out;
    root.drainAuxCommands([&](const svg::TopLevel::AuxCommandRecord& r) {
        std::string line = std::to_string(r.clock.ticks.count() / 1000000) + "ms " + r.target + ":" + r.command + "(";
        for (size_t i = 0; i < r.arguments.size(); ++i)
            line += (i ? "|" : "") + r.arguments[i];
        out.push_back(line + ")");
    });
    return out;
}

TEST(AuxCmdTest, sendsOnceAtEachBeginWithAllNineParameters)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(svgDoc("<auxCmd id='c' begin='1s; 3s' dur='1s' target='display' command='power' "
                               "param1='on'/>")));
    tl.runUntil(5 * kS);
    EXPECT_EQ(sent(tl.root()), (std::vector<std::string>{"1000ms display:power(on||||||||)",
                                                         "3000ms display:power(on||||||||)"}))
        << "a second begin sends again although nothing changed";
}

TEST(AuxCmdTest, nothingIsSentWithoutTargetOrCommand)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(svgDoc("<auxCmd id='a' begin='1s' dur='1s' command='power'/>"
                               "<auxCmd id='b' begin='1s' dur='1s' target='display'/>")));
    tl.runUntil(3 * kS);
    EXPECT_TRUE(sent(tl.root()).empty());
}

TEST(AuxCmdTest, aChangeWhileActiveSendsAgainAndAfterTheEndNothing)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(svgDoc("<auxCmd id='c' begin='1s' dur='2s' target='t' command='c'/>")));
    auto* c = static_cast<svg::AuxCmd*>(tl.doc()->byId("c"));
    tl.runUntil(1500000000LL);
    EXPECT_EQ(sent(tl.root()).size(), 1u);
    ASSERT_EQ(c->setStringTrait(1, "two", tl.doc()), svg::TraitAccess::TRAIT_OK);
    EXPECT_TRUE(sent(tl.root()).empty()) << "setting a trait sends nothing by itself";
    tl.runUntil(1600000000LL);
    EXPECT_EQ(sent(tl.root()), (std::vector<std::string>{"1510ms t:c(|two|||||||)"}));
    tl.runUntil(4 * kS);
    ASSERT_EQ(c->setStringTrait(svg::AuxCmd::TraitTarget, "other", tl.doc()), svg::TraitAccess::TRAIT_OK);
    tl.runUntil(5 * kS);
    EXPECT_TRUE(sent(tl.root()).empty()) << "no command goes out after the active interval";
    EXPECT_EQ(c->sentTarget(), "other");
}

TEST(AuxCmdTest, theRenderLogNamesTargetCommandAndEveryParameter)
{
    smiltest::Timeline tl;
    tl.root().setLogEnabled(true);
    ASSERT_TRUE(tl.open(svgDoc("<auxCmd begin='0s' dur='1s' target='display' command='power' param1='on' "
                               "param3='x'/>")));
    tl.runUntil(1 * kS);
    std::vector<std::string> texts;
    for (const svg::RenderLogEntry& e : tl.root().takeRenderLog())
        texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"display:power( on, , x, , , , , ,  )"}));
}

TEST(AuxCmdTest, parameterNamesAreParamAndADigitRunNamingOneToNine)
{
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"param1", 0}, {"param9", 8}, {"param01", 0}, {"param0", -1}, {"param10", -1},
                 {"param1a", -1}, {"param", -1}, {"Param1", -1}, {"param0009", 8}, {"", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(svg::AuxCmd::parameterIndex(c.name), c.index) << c.name;
}

TEST(AuxCmdTest, traitsReachTheParametersAndRefuseOtherIds)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(svgDoc("<auxCmd id='c' target='inherit' param3='three' param0='z' begin='2s'/>")));
    svg::Element* e = tl.doc()->byId("c");
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(e->lookupTrait(XMLName(Quark("param3"), XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, 2);
    EXPECT_EQ(info.flags, 0x10002u);
    std::string v;
    EXPECT_EQ(info.proxy->getStringTrait(info.object, info.id, false, svg::ClockValue(), v), svg::TraitAccess::TRAIT_OK);
    EXPECT_EQ(v, "three");
    EXPECT_EQ(info.proxy->setStringTrait(info.object, info.id, "3", tl.doc()), svg::TraitAccess::TRAIT_OK);
    float n = 0;
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, false, svg::ClockValue(), n), svg::TraitAccess::NOT_SUPPORTED_ERR);
    auto* c = static_cast<svg::AuxCmd*>(e);
    EXPECT_EQ(c->getStringTrait(2, false, svg::ClockValue(), v), svg::TraitAccess::TRAIT_OK);
    EXPECT_EQ(v, "3");
    EXPECT_EQ(c->getStringTrait(svg::AuxCmd::TraitTarget, false, svg::ClockValue(), v), svg::TraitAccess::TRAIT_OK);
    EXPECT_EQ(v, "inherit") << "no keyword: stored as text";
    EXPECT_EQ(c->getStringTrait(11, false, svg::ClockValue(), v), svg::TraitAccess::NOT_SUPPORTED_ERR);
    EXPECT_EQ(c->setStringTrait(-1, "x", tl.doc()), svg::TraitAccess::NOT_SUPPORTED_ERR);
    ASSERT_TRUE(e->lookupTrait(XMLName(Quark("command"), XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, svg::AuxCmd::TraitCommand);
    // param0 is no parameter; the element base keeps it as an attribute.
    EXPECT_FALSE(e->lookupTrait(XMLName(Quark("param0"), XMLNamespaces::SVG), info));
}

TEST(AuxCmdTest, aCloneKeepsTheValuesButHasSentNothing)
{
    smiltest::Timeline tl;
    ASSERT_TRUE(tl.open(svgDoc("<auxCmd id='c' begin='0s' dur='1s' target='t' command='c' param2='p'/>")));
    tl.runUntil(0);
    auto* c = static_cast<svg::AuxCmd*>(tl.doc()->byId("c"));
    ASSERT_EQ(c->sentParameters().size(), 9u);
    std::unique_ptr<svg::XMLElement> copy(c->duplicate(nullptr, tl.doc()));
    auto* clone = static_cast<svg::AuxCmd*>(copy.get());
    std::string v;
    clone->getStringTrait(1, false, svg::ClockValue(), v);
    EXPECT_EQ(v, "p");
    clone->getStringTrait(svg::AuxCmd::TraitCommand, false, svg::ClockValue(), v);
    EXPECT_EQ(v, "c");
    EXPECT_TRUE(clone->sentParameters().empty());
    EXPECT_TRUE(clone->sentTarget().empty());
    EXPECT_EQ(clone->m_beginText, "0s");
}

} // namespace
