#include "device/svglib/smil/SMIL.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/MediaObject.h"
#include "device/svglib/smil/Ref.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "device/svglib/smil/tests/SeamGuard.h"
#include "utils/XMLInput.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using svg::ClockValue;
using svg::SMIL;

// Parses a document and returns its root as a `smil` element (null when it is not one).
struct Doc {
    svg::XMLDocument doc;
    SMIL* root = nullptr;
    explicit Doc(const std::string& text)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        if (doc.parse(std::make_unique<XMLStringInput>(text), line, column, elements, true))
            root = dynamic_cast<SMIL*>(doc.documentElement());
    }
};

std::string smilDoc(const std::string& attributes)
{
    return "<smil xmlns='http://www.w3.org/ns/SMIL' xmlns:qov='" + std::string(XMLNamespaces::MORVANEL.c_str()) +
           "' " + attributes + "><head/><body/></smil>";
}

TEST(SMILTest, startUpInternsTheFiftyFourNamesInTableOrder)
{
    std::vector<std::string> names;
#define QOV_COLLECT(id, text) names.push_back(SMIL::id.str());
    QOV_SMIL_NAMES(QOV_COLLECT)
#undef QOV_COLLECT
    ASSERT_EQ(names.size(), static_cast<size_t>(SMIL::kNameCount));
    EXPECT_EQ(names.front(), "smil");
    EXPECT_EQ(names[20], "textStyle");   // end of the first column
    EXPECT_EQ(names[21], "textStyling"); // start of the second
    EXPECT_EQ(names.back(), "topLayout");
    EXPECT_EQ(SMIL::ROOT_LAYOUT.str(), "root-layout");
    EXPECT_EQ(SMIL::BACKGROUND_COLOR.str(), "background-color");
    EXPECT_EQ(SMIL::Z_INDEX.str(), "z-index");
    // Interned: the same identity as any other quark of the text.
    EXPECT_EQ(SMIL::PAR, Quark("par"));
}

struct KeywordCase {
    const svg::StringToChoiceMap* map;
    const char* keyword;
    bool found;
    int32_t value;
};

class SMILKeywordTest : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(SMILKeywordTest, answersTheTablesValue)
{
    const KeywordCase& c = GetParam();
    int32_t v = -99;
    EXPECT_EQ(c.map->get(Quark(c.keyword), v), c.found) << c.keyword;
    if (c.found) {
        EXPECT_EQ(v, c.value) << c.keyword;
    } else {
        EXPECT_EQ(v, -99) << "a miss leaves the output alone";
    }
    // Scanning the rows answers the same as the index (or the scan) did.
    int32_t scanned = -99;
    bool hit = false;
    for (int32_t i = 0; i < c.map->count(); ++i)
        if (c.map->entries()[i].quark == Quark(c.keyword)) {
            scanned = c.map->entries()[i].value;
            hit = true;
            break;
        }
    EXPECT_EQ(hit, c.found);
    if (hit) {
        EXPECT_EQ(scanned, c.value);
    }
}

const svg::StringToChoiceMap* const kFit = &svg::SMILPlayer::ms_mapStringToFit;
const svg::StringToChoiceMap* const kAlign = &svg::SMILPlayer::ms_mapStringToAlignPoint;
const svg::StringToChoiceMap* const kSound = &svg::SMILPlayer::ms_mapStringToSoundAlign;
const svg::StringToChoiceMap* const kSens = &svg::MediaObject::ms_mapStringToSensitivity;

INSTANTIATE_TEST_SUITE_P(
    Tables, SMILKeywordTest,
    ::testing::Values(KeywordCase{kFit, "", true, svg::FitNone}, KeywordCase{kFit, "hidden", true, svg::FitHidden},
                      KeywordCase{kFit, "fill", true, svg::FitFill}, KeywordCase{kFit, "meet", true, svg::FitMeet},
                      KeywordCase{kFit, "meetBest", true, svg::FitMeetBest},
                      KeywordCase{kFit, "scroll", true, svg::FitScroll},
                      KeywordCase{kFit, "slice", true, svg::FitSlice}, KeywordCase{kFit, "Slice", false, 0},
                      KeywordCase{kAlign, "", true, svg::AlignNone},
                      KeywordCase{kAlign, "topLeft", true, svg::AlignTopLeft},
                      KeywordCase{kAlign, "center", true, svg::AlignCenter},
                      KeywordCase{kAlign, "midRight", true, svg::AlignMidRight},
                      KeywordCase{kAlign, "bottomRight", true, svg::AlignBottomRight},
                      KeywordCase{kAlign, "middle", false, 0}, KeywordCase{kSound, "both", true, 3},
                      KeywordCase{kSound, "left", true, 1}, KeywordCase{kSound, "right", true, 2},
                      KeywordCase{kSound, "", true, 0}, KeywordCase{kSens, "opaque", true, 0},
                      KeywordCase{kSens, "transparent", true, 1}, KeywordCase{kSens, "", false, 0}));

TEST(SMILTest, onlyTheAlignmentTableIsHashedAtStart)
{
    EXPECT_TRUE(svg::SMILPlayer::ms_mapStringToAlignPoint.hasIndex());
    EXPECT_FALSE(svg::SMILPlayer::ms_mapStringToFit.hasIndex());
    EXPECT_FALSE(svg::SMILPlayer::ms_mapStringToSoundAlign.hasIndex());
    EXPECT_FALSE(svg::MediaObject::ms_mapStringToSensitivity.hasIndex());
    EXPECT_EQ(svg::SMILPlayer::ms_aszStringToSoundAlign[1].quark.str(), "both");
    EXPECT_EQ(svg::Ref::ms_strRegPointCenter, "center");
}

TEST(SMILTest, theRootElementStartsWithItsDefaults)
{
    Doc d(smilDoc(""));
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(d.root->kind(), svg::SMIL_SMIL);
    EXPECT_EQ(d.root->name().name, SMIL::_SMIL);
    EXPECT_EQ(d.root->name().ns, XMLNamespaces::SMIL);
    EXPECT_EQ(d.root->playbackOrder(), SMIL::Default);
    EXPECT_FALSE(d.root->startAtRandomTime());
    EXPECT_EQ(d.root->snapshotTime().kind, ClockValue::Indefinite);
    EXPECT_TRUE(d.root->tzid().empty());
    EXPECT_TRUE(d.root->preserveAspectRatio().empty());
}

struct RootCase {
    const char* attributes;
    int32_t playbackOrder;
    bool randomStart;
    ClockValue::Kind snapshotKind;
    int64_t snapshotNs;
};

class SMILRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(SMILRootTest, readsItsAttributesWithoutEverFailing)
{
    const RootCase& c = GetParam();
    Doc d(smilDoc(c.attributes));
    ASSERT_NE(d.root, nullptr) << c.attributes;
    EXPECT_EQ(d.root->playbackOrder(), c.playbackOrder) << c.attributes;
    EXPECT_EQ(d.root->startAtRandomTime(), c.randomStart) << c.attributes;
    EXPECT_EQ(d.root->snapshotTime().kind, c.snapshotKind) << c.attributes;
    if (c.snapshotKind == ClockValue::Resolved) {
        EXPECT_EQ(d.root->snapshotTime().ticks.count(), c.snapshotNs) << c.attributes;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, SMILRootTest,
    ::testing::Values(RootCase{"playbackOrder='forwardOnly'", 0, false, ClockValue::Indefinite, 0},
                      RootCase{"playbackOrder='all'", 2, false, ClockValue::Indefinite, 0},
                      RootCase{"playbackOrder='All'", 1, false, ClockValue::Indefinite, 0},
                      RootCase{"playbackOrder=' all'", 1, false, ClockValue::Indefinite, 0},
                      RootCase{"snapshotTime='5s'", 1, false, ClockValue::Resolved, 5000000000},
                      RootCase{"snapshotTime='1:30.5'", 1, false, ClockValue::Resolved, 90500000000},
                      RootCase{"snapshotTime='media'", 1, false, ClockValue::Indefinite, 0},
                      RootCase{"snapshotTime='abc'", 1, false, ClockValue::Indefinite, 0},
                      RootCase{"snapshotTime='indefinite'", 1, false, ClockValue::Indefinite, 0},
                      RootCase{"qov:start-at-random-time='on'", 1, true, ClockValue::Indefinite, 0},
                      RootCase{"qov:start-at-random-time='ON'", 1, false, ClockValue::Indefinite, 0},
                      RootCase{"qov:start-at-random-time='on '", 1, false, ClockValue::Indefinite, 0},
                      RootCase{"start-at-random-time='on'", 1, false, ClockValue::Indefinite, 0}));

TEST(SMILTest, keepsThePresentationAspectTextAndTheTimeZoneAsWritten)
{
    Doc d(smilDoc("preserveAspectRatio='xMinYMax  slice' qov:tzid='Europe/Zurich' tzid='Asia/Tokyo'"));
    ASSERT_NE(d.root, nullptr);
    EXPECT_EQ(d.root->preserveAspectRatio(), "xMinYMax  slice");
    EXPECT_EQ(d.root->tzid(), "Europe/Zurich"); // only the maker's namespace names the zone
}

TEST(SMILTest, aCloneCopiesTheFiveSettings)
{
    Doc d(smilDoc("preserveAspectRatio='none' playbackOrder='all' snapshotTime='2s' "
                  "qov:start-at-random-time='on' qov:tzid='UTC'"));
    ASSERT_NE(d.root, nullptr);
    std::unique_ptr<svg::XMLElement> copy(d.root->duplicate(nullptr, nullptr));
    auto* s = dynamic_cast<SMIL*>(copy.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->preserveAspectRatio(), "none");
    EXPECT_EQ(s->playbackOrder(), SMIL::All);
    EXPECT_EQ(s->snapshotTime().ticks.count(), 2000000000);
    EXPECT_TRUE(s->startAtRandomTime());
    EXPECT_EQ(s->tzid(), "UTC");
}

// A container stand-in: its root element and the time zone it was handed. A real container
// (the element calls it as one), with nothing of its own to play.
struct FakeContainer : svg::Container {
    FakeContainer() : Container(TYPE_SMIL, nullptr, nullptr, nullptr) {}
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    void animateAt(const ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, svg::Container*, float,
                   svg::SoundAlign) override
    {
    }
    void renderAt(const ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float&, float&, float, float, bool) override {}
    bool hasRootElement() override { return root != nullptr; }
    void clearAllCache(svg::PaintCtx*) override {}

    svg::Element* root = nullptr;
    std::string tz = "unset";
};

class SMILContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svg::ContainerSeam::ms_pfnRootElement = [](svg::Container* c) {
            return static_cast<FakeContainer*>(c)->root;
        };
        svg::ContainerSeam::ms_pfnSetTimeZone = [](svg::Container* c, const std::string& tz) {
            static_cast<FakeContainer*>(c)->tz = tz;
        };
    }
    void TearDown() override
    {
        svg::ContainerSeam::ms_pfnRootElement = nullptr;
        svg::ContainerSeam::ms_pfnSetTimeZone = nullptr;
    }
    static svg::Container* as(FakeContainer& f) { return &f; }
    SeamGuard guard;
};

TEST_F(SMILContainerTest, theDocumentRootHandsItsTimeZoneToTheContainer)
{
    Doc d(smilDoc("qov:tzid='America/New_York'"));
    ASSERT_NE(d.root, nullptr);
    FakeContainer c;
    c.root = d.root;
    d.root->enterRenderingTree(as(c), ClockValue(svg::ticks(0)));
    EXPECT_EQ(c.tz, "America/New_York");
    d.root->leaveRenderingTree(as(c), ClockValue(svg::ticks(0)));
}

TEST_F(SMILContainerTest, aSmilElementThatIsNotTheRootLeavesTheTimeZoneAlone)
{
    Doc outer(smilDoc(""));
    Doc inner(smilDoc("qov:tzid='Asia/Tokyo'"));
    ASSERT_NE(outer.root, nullptr);
    ASSERT_NE(inner.root, nullptr);
    FakeContainer c;
    c.root = outer.root;
    inner.root->enterRenderingTree(as(c), ClockValue(svg::ticks(0)));
    EXPECT_EQ(c.tz, "unset");
    inner.root->leaveRenderingTree(as(c), ClockValue(svg::ticks(0)));
}

} // namespace
