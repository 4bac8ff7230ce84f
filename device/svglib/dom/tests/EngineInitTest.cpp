/*
 * Checks the counted start-up and shutdown of the engine, and the name and trait tables that the
 * other code looks things up in. The first test replaces the static hooks with recorders, takes
 * the count down to zero and starts the engine again, so it depends on finding a count of exactly
 * one and must leave the same behind. The remaining tests only read the tables, which need a
 * started engine.
 */
#include "device/svglib/dom/EngineInit.h"

#include "device/svglib/dom/GLOBAL.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/XMLEVENTS.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Global because the hooks are plain function pointers and their lambdas cannot capture a local.
// The order of the entries is the order of the calls.
std::vector<std::string> g_calls;

TEST(EngineInitTest, onlyTheCallThatBringsTheCountBackToZeroShutsDown)
{
    // The test environment holds one start-up.
    ASSERT_EQ(svg::initCount(), 1);
    g_calls.clear();
    // The hooks their owners installed come back afterwards.
    auto* const smilInit = svg::EngineHooks::ms_pfnSMILInit;
    auto* const propertiesInit = svg::EngineHooks::ms_pfnInitInitialProperties;
    svg::EngineHooks::ms_pfnFiniPDF = [] { g_calls.push_back("pdf"); };
    svg::EngineHooks::ms_pfnFiniRTSPSource2 = [] { g_calls.push_back("rtsp"); };
    svg::EngineHooks::ms_pfnFiniFFMPEGSource2 = [] { g_calls.push_back("ffmpeg"); };
    svg::EngineHooks::ms_pfnCairoFiniFont = [] { g_calls.push_back("font"); };
    svg::EngineHooks::ms_pfnWebKitShutdown = [] { g_calls.push_back("web"); };
    svg::EngineHooks::ms_pfnSMILInit = [] { g_calls.push_back("smil"); };
    svg::EngineHooks::ms_pfnInitInitialProperties = [] { g_calls.push_back("properties"); };

    // The count goes from 1 to 2 and no hook runs, as start-up work belongs to the step from 0 to
    // 1.
    svg::init(true); // a second start-up only counts
    EXPECT_EQ(svg::initCount(), 2);
    EXPECT_TRUE(g_calls.empty());
    svg::fini();
    EXPECT_TRUE(g_calls.empty());
    // This call takes the count from 1 to 0. The whole vector is compared, so a changed shutdown
    // order fails as surely as a missing call.
    svg::fini(); // the last user leaves
    EXPECT_EQ(g_calls, (std::vector<std::string>{"pdf", "rtsp", "ffmpeg", "font", "web"}));

    g_calls.clear();
    svg::init(false); // runs the whole start-up again, for the environment
    svg::uninstallScriptEngine(); // as the environment has it: fake script handles, no engine
    EXPECT_EQ(g_calls, (std::vector<std::string>{"smil", "properties"}));
    // The interned names must be usable again after a full shutdown and restart.
    EXPECT_EQ(svg::SVG::_SVG.str(), "svg");

    svg::EngineHooks::ms_pfnFiniPDF = nullptr;
    svg::EngineHooks::ms_pfnFiniRTSPSource2 = nullptr;
    svg::EngineHooks::ms_pfnFiniFFMPEGSource2 = nullptr;
    svg::EngineHooks::ms_pfnCairoFiniFont = nullptr;
    svg::EngineHooks::ms_pfnWebKitShutdown = nullptr;
    // Puts back the saved pointers, since a later start-up in the same process would otherwise run
    // the recorders.
    svg::EngineHooks::ms_pfnSMILInit = smilInit;
    svg::EngineHooks::ms_pfnInitInitialProperties = propertiesInit;
}

TEST(EngineInitTest, theFiveNameHoldersInternTheirTextsUnderTheGivenIdentifiers)
{
    // Identifier and text are separate things, and several below differ by more than case:
    // CONTENTTYPESCRIPT holds "contentScriptType" and IN1 holds "in". Code must go by the text
    // when matching a document.
    EXPECT_EQ(svg::SVG::HREF.str(), "href");
    EXPECT_EQ(svg::SVG::NAV_UP_RIGHT.str(), "nav-up-right");
    EXPECT_EQ(svg::SVG::__OVERFLOW.str(), "overflow");
    EXPECT_EQ(svg::SVG::CONTENTTYPESCRIPT.str(), "contentScriptType");
    EXPECT_EQ(svg::SVG::IN1.str(), "in");
    EXPECT_EQ(svg::SVG::STRIKETHOUGH_POSITION.str(), "strikethrough-position");
    EXPECT_EQ(svg::SVG::ALLOW.str(), "allow");
    EXPECT_EQ(svg::XLINK::HREF, svg::SVG::HREF); // one interned text
    EXPECT_EQ(svg::QOV::ORIENTATION.str(), "orientation");
    EXPECT_EQ(svg::QOV::EFFECT_TARGET_ID.str(), "effect-target-id");
    EXPECT_EQ(svg::XMLEVENTS::DEFAULTACTION.str(), "defaultAction");
    EXPECT_EQ(svg::GLOBAL::PUBDATE.str(), "pubDate");

    // A set of const char* compares addresses, not characters. As equal texts are interned to one
    // address, its size counts the distinct texts.
    std::set<const char*> svgNames;
// Expanded once for each entry of the name list, so a new entry is collected without a change
// here, but the expected 251 then has to follow.
#define QOV_COLLECT(id, text) svgNames.insert(svg::SVG::id.c_str());
    QOV_SVG_NAMES(QOV_COLLECT)
#undef QOV_COLLECT
    EXPECT_EQ(svgNames.size(), 251u);
    // A null entry would mean that a listed name was never given its text.
    EXPECT_EQ(svgNames.count(nullptr), 0u);
    int total = svg::SVG::kNameCount + svg::XLINK::kNameCount + svg::QOV::kNameCount + svg::XMLEVENTS::kNameCount +
                svg::GLOBAL::kNameCount;
    EXPECT_EQ(total, 310);
}

// Compares the record arrays with the maps filled from them. The fixed totals have to be updated
// together with the tables.
TEST(EngineInitTest, theThirtyNineTraitMapsHoldTheOneHundredNinetySixRecords)
{
    int records = 0;
    size_t mapped = 0;
    for (const auto& e : svg::TraitTables::ms_aClasses) {
        int n = 0;
        // A negative id ends each array, so the arrays carry no length. Without that last record
        // the loop would run past the end.
        while (e.records[n].id >= 0)
            ++n;
        EXPECT_EQ(e.records[n].name, &svg::TraitAccess::TraitRecord::QNULL) << e.className;
        records += n;
        // A map keeps one entry for each name. If an array named an attribute twice, this sum
        // would fall short of the number of records.
        mapped += e.map->size();
    }
    EXPECT_EQ(svg::TraitTables::kClassCount, 39);
    EXPECT_EQ(records, 196);
    EXPECT_EQ(mapped, 196u); // no class names one attribute twice

    auto& svgMap = svg::TraitTables::ms_mapSVGTraits;
    const auto* version = svgMap.find(XMLName(svg::SVG::VERSION, XMLNamespaces::SVG));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->id, 0);
    const auto* british = svgMap.find(XMLName(svg::SVG::SYNCBEHAVIOUR, XMLNamespaces::SVG));
    const auto* american = svgMap.find(XMLName(svg::SVG::SYNCBEHAVIOR, XMLNamespaces::SVG));
    ASSERT_TRUE(british && american);
    // Both spellings have a record of their own, yet both carry id 3 and so reach the same trait.
    EXPECT_NE(british, american);
    EXPECT_EQ(british->id, 3);
    EXPECT_EQ(american->id, 3);
    // One id, two value kinds: the snapshot time as a number, the view box as a rectangle.
    const auto* snapshot = svgMap.find(XMLName(svg::SVG::SNAPSHOTTIME, XMLNamespaces::SVG));
    const auto* viewBox = svgMap.find(XMLName(svg::SVG::VIEWBOX, XMLNamespaces::SVG));
    ASSERT_TRUE(snapshot && viewBox);
    EXPECT_EQ(snapshot->id, 5);
    EXPECT_EQ(viewBox->id, 5);
    // The flags tell the two apart where the id cannot, so a caller has to look at id and flags
    // together.
    EXPECT_EQ(snapshot->flags, 0x1u);
    EXPECT_EQ(viewBox->flags, 0x10020u);
    // Namespaces other than SVG key their own records.
    EXPECT_TRUE(svg::TraitTables::ms_mapMultiMediaTraits.find(XMLName(svg::QOV::CACHEMAXAGE, XMLNamespaces::MORVANEL)));
    // The same local name under the SVG namespace finds nothing, because the namespace is part of
    // the key.
    EXPECT_FALSE(svg::TraitTables::ms_mapMultiMediaTraits.find(XMLName(svg::QOV::CACHEMAXAGE, XMLNamespaces::SVG)));
    EXPECT_TRUE(svg::TraitTables::ms_mapListenerTraits.find(XMLName(svg::XMLEVENTS::PHASE, XMLNamespaces::XMLEVENTS)));
}

// The smallest valid input: the first record is already the end mark, so fill returns 0 and adds
// nothing.
TEST(EngineInitTest, anArrayHoldingOnlyItsEndFillsNothing)
{
    const svg::TraitAccess::TraitRecord onlyEnd[] = {
        {-1, &svg::TraitAccess::TraitRecord::QNULL, &svg::TraitAccess::TraitRecord::QNULL, 0}};
    svg::TraitAccess::TraitMapBase map;
    EXPECT_EQ(map.fill(onlyEnd), 0);
    EXPECT_EQ(map.size(), 0u);
}

} // namespace
