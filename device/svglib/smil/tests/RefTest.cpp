// The SMIL media reference: still-picture detection, the playing object by MIME kind, nested
// documents with their hyperlinks, placement in the region box and the clipped paint.
#include "device/svglib/smil/Ref.h"
#include "PresentationDriver.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/BitmapMedia.h"
#include "device/svglib/graphics/tests/FakeWebEngine.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "device/svglib/smil/SnapshotMedia.h"
#include "utils/QOVModule.h"
#include "utils/XMLNamespaces.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <utility>

using playertest::PresentationDriver;

namespace {

const std::string kData = std::string(QOV_TEST_DATA) + "/player/";

svg::Ref* refById(PresentationDriver& d, const std::string& id)
{
    svg::XMLElement* e = d.player() ? d.player()->getElementById(id) : nullptr;
    return e && e->kind() == svg::SMIL_REF ? static_cast<svg::Ref*>(static_cast<svg::Element*>(e)) : nullptr;
}

::testing::AssertionResult near(uint32_t got, uint32_t want)
{
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
        if (a - b > 2 || b - a > 2)
            return ::testing::AssertionFailure() << std::hex << got << " is not " << want;
    }
    return ::testing::AssertionSuccess();
}

// --- still pictures ---

struct StaticCase {
    const char* name;
    const char* element;
    const char* attributes;
    bool isStatic;
};

class RefStaticTest : public ::testing::TestWithParam<StaticCase> {};

TEST_P(RefStaticTest, decidesFromTheTypeTheExtensionOrTheElementName)
{
    PresentationDriver d(10, 10);
    const StaticCase& c = GetParam();
    ASSERT_TRUE(d.openText(std::string("<smil xmlns='http://www.w3.org/ns/SMIL'><body><") + c.element + " xml:id='m' " +
                           c.attributes + "/></body></smil>"));
    svg::Ref* m = refById(d, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->staticMedia, c.isStatic);
}

INSTANTIATE_TEST_SUITE_P(Sources, RefStaticTest,
                         ::testing::Values(StaticCase{"imgPng", "img", "src='a.png'", true},
                                           StaticCase{"refPng", "ref", "src='a.png'", true},
                                           StaticCase{"imgUnknownExtension", "img", "src='a.zzq'", true},
                                           StaticCase{"refUnknownExtension", "ref", "src='a.zzq'", false},
                                           StaticCase{"refSvgType", "ref", "src='a.mp4' type='image/svg+xml'", true},
                                           StaticCase{"imgVideoType", "img", "src='a.png' type='video/mp4'", false},
                                           StaticCase{"typeWithoutSlash", "ref", "src='a.png' type='png'", false},
                                           StaticCase{"videoByExtension", "video", "src='a.mp4'", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RefTest, aLaterSrcDecidesAgainAndKeepsItsChangeTime)
{
    PresentationDriver d(10, 10);
    ASSERT_TRUE(
        d.openText("<smil xmlns='http://www.w3.org/ns/SMIL'><body><ref xml:id='m' src='a.png'/></body></smil>"));
    svg::Ref* m = refById(d, "m");
    ASSERT_TRUE(m->staticMedia);
    EXPECT_FALSE(m->srcChangeTime.isResolved());
    EXPECT_TRUE(m->setSrc(XMLName(svg::SMIL::SRC, XMLNamespaces::SMIL), "b.mp4", svg::ClockValue(svg::ticks(7))));
    EXPECT_FALSE(m->staticMedia);
    EXPECT_EQ(m->src.m_oAnimated, "b.mp4");
    EXPECT_EQ(m->srcChangeTime.ticks.count(), 7);
    EXPECT_FALSE(m->setSrc(XMLName(svg::SMIL::SRC), "c.png", svg::ClockValue(svg::ticks(8))))
        << "only src in the SMIL namespace";
}

// --- the playing object ---

TEST(RefTest, nestedPresentationsAndDocumentsPlayAndHTMLGivesNothing)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "nesting.smil"));
    d.frame(0);
    svg::Ref* smil = refById(d, "smilRef");
    svg::Ref* svgRef = refById(d, "svgRef");
    svg::Ref* html = refById(d, "htmlRef");
    ASSERT_TRUE(smil && svgRef && html);
    ASSERT_NE(smil->media(), nullptr);
    EXPECT_EQ(smil->media()->kind(), svg::MediaPlayer::MEDIA_SMIL_DOCUMENT);
    ASSERT_NE(svgRef->media(), nullptr);
    EXPECT_EQ(svgRef->media()->kind(), svg::MediaPlayer::MEDIA_SVG_DOCUMENT);
    EXPECT_EQ(html->media(), nullptr);
    // The nested presentation (50 x 50, red) sits in its 100 x 100 region unscaled: fit hidden.
    EXPECT_TRUE(near(d.rgb(25, 25), 0xff0000u));
    EXPECT_TRUE(near(d.rgb(75, 75), 0x000000u));
    // It is advanced to the reference's time in media.
    auto* nested = smil->media()->nestedContainer();
    d.frame(1500);
    EXPECT_EQ(nested->currentTime().ticks.count(), 1500000000);
}

// A nested document runs on its reference's time in media, whatever the element that names it
// and even when its type makes the reference a still medium: begin, dur, repeatCount and fill
// apply as for any medium; without a duration a still medium keeps its first time.
TEST(RefTest, aNestedDocumentRunsOnItsReferencesTimeInMedia)
{
    PresentationDriver d(400, 100);
    ASSERT_TRUE(d.openFile(kData + "advancing.smil"));
    const struct {
        const char* id;
        int64_t innerMs; // the nested document's time at 1.5 s
    } cases[] = {{"playing", 1500}, {"late", 500},      {"repeating", 500},  {"frozen", 1000},
                 {"still", 0},      {"picture", 1500}, {"animation", 1500}};
    for (int64_t ms : {0, 40, 900, 1500})
        d.frame(ms);
    for (const auto& c : cases) {
        svg::Ref* r = refById(d, c.id);
        ASSERT_TRUE(r && r->media() && r->media()->nestedContainer()) << c.id;
        EXPECT_EQ(r->media()->kind(), svg::MediaPlayer::MEDIA_SVG_DOCUMENT) << c.id;
        EXPECT_EQ(r->media()->nestedContainer()->currentTime().ticks.count(), c.innerMs * 1000000) << c.id;
    }
    // The moving bar (10 units a second, from 0) is where the nested time puts it.
    EXPECT_TRUE(near(d.rgb(17, 25), 0xf0c020u)) << "playing: the bar at 15";
    EXPECT_TRUE(near(d.rgb(3, 25), 0x2060c0u)) << "playing: the bar has left 0";
    EXPECT_TRUE(near(d.rgb(3, 75), 0xf0c020u)) << "still: the bar stays at 0";
    EXPECT_TRUE(near(d.rgb(17, 75), 0x2060c0u)) << "still: the bar stays at 0";
}

TEST(RefTest, aHyperlinkOutOfANestedPresentationBecomesTheNewSource)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "nesting.smil"));
    d.frame(0);
    svg::Ref* smil = refById(d, "smilRef");
    ASSERT_NE(smil->media(), nullptr);
    smil->media()->nestedContainer()->requestHyperlinkTo("other.smil", 0);
    d.frame(40);
    EXPECT_EQ(smil->src.m_oSpecified, URI::fromFileName(kData + "other.smil").toString());
    ASSERT_NE(smil->media(), nullptr);
    EXPECT_TRUE(near(d.rgb(25, 25), 0x0000ffu)) << "the link target plays in the reference's place";
}

TEST(RefTest, withProfilingTheLabelNamesTheIdAroundTheResource)
{
    auto saved = svg::SVG::ms_oProfiling.level;
    svg::SVG::ms_oProfiling.level = 1;
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "nesting.smil"));
    d.frame(0);
    svg::SVG::ms_oProfiling.level = saved;
    svg::Ref* smil = refById(d, "smilRef");
    ASSERT_NE(smil->media(), nullptr);
    EXPECT_EQ(smil->media()->label(),
              "Ref(smilRef) with src=\"" + URI::fromFileName(kData + "inner.smil").toUserString() + "\" on smilRef");
}

// --- timing ---

// A reference is timed by its own attributes: shown and opened only inside its interval, closed
// when it ends; a sequence plays its references one after the other.
TEST(RefTest, aReferencePlaysOnlyInsideItsIntervalAndASequenceChainsThem)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "timed.smil"));
    // The next item of the seq opens its medium within a second of its known begin (while the
    // one before it plays), so that it shows from its begin; the par's child opens at its begin.
    struct {
        int64_t ms;
        bool late, first, second;
    } frames[] = {{500, false, true, true}, {1500, true, false, true}, {2500, false, false, false}};
    for (const auto& f : frames) {
        d.frame(f.ms);
        EXPECT_EQ(refById(d, "late")->media() != nullptr, f.late) << f.ms;
        EXPECT_EQ(refById(d, "first")->media() != nullptr, f.first) << f.ms;
        EXPECT_EQ(refById(d, "second")->media() != nullptr, f.second) << f.ms;
    }
    EXPECT_LT(refById(d, "late")->timeInMedia(), 0) << "closed after its interval";
}

// Which item is opened before its begin (ahead.smil, played to 2.5 s): only the next item of a
// seq whose begin is known (after the last, the first of the seq's next pass), and only within
// MediaPlayer::kItemPreroll of it (smil_limits::kPagePreroll for an SVG document in a seq); its
// medium is then open, but it does not play before its begin.
struct AheadCase {
    const char* id;
    bool open;
};

class RefAheadTest : public ::testing::TestWithParam<AheadCase> {};

TEST_P(RefAheadTest, opensOnlyTheNextItemOfASeqOrExclWithinItsLeadOfItsKnownBegin)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "ahead.smil"));
    for (int64_t ms : {0, 1000, 2000, 2500})
        d.frame(ms);
    svg::Ref* next = refById(d, GetParam().id);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->media() != nullptr, GetParam().open);
    if (next->media()) {
        EXPECT_EQ(next->media()->kind(), svg::MediaPlayer::MEDIA_SVG_DOCUMENT);
        EXPECT_LT(next->timeInMedia(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Items, RefAheadTest,
                         ::testing::Values(AheadCase{"withinTheLead", true}, AheadCase{"furtherAway", false},
                                           AheadCase{"documentWithinThePageLead", true},
                                           AheadCase{"documentFurtherAway", false},
                                           AheadCase{"afterAnIndefiniteItem", false},
                                           AheadCase{"delayedChildOfAPar", false},
                                           AheadCase{"firstOfTheNextPass", true},
                                           AheadCase{"firstOfASeqThatEnds", false},
                                           AheadCase{"exclBeginWithinTheLead", true},
                                           AheadCase{"exclBeginFurtherAway", false},
                                           AheadCase{"exclBeginUnknown", false}),
                         [](const auto& info) { return std::string(info.param.id); });

// The next item of a seq that holds a page (pages-ahead.smil: its begin at 3 s, the item before
// it 3 s long): from the second frame of the item before it (smil_limits::kPagePreroll being
// longer) its page is made, given its viewport and loaded, off screen and before the item shows;
// at its begin nothing is sent again, so the page the browser painted ahead is what shows. An
// item further than kPagePreroll away (the other seq's, at 8 s) has no page yet.
TEST(RefPagesAheadTest, theNextItemsPageIsMadeAndLoadedBeforeItsBeginAndNotSentAgainThen)
{
    svg::webtest::FakeEngineScope engine;
    PresentationDriver d(200, 100);
    d.root().setHTMLEngine(svg::WebKit::EngineBrowser);
    ASSERT_TRUE(d.openFile(kData + "pages-ahead.smil"));
    d.frame(0);
    EXPECT_EQ(svg::webtest::webLog().viewsMade, 0) << "not in the frame the item before it begins";
    d.frame(40);
    EXPECT_EQ(svg::webtest::webLog().viewsAlive, 1) << "only the next item's page, 3 s ahead";
    EXPECT_EQ(refById(d, "later")->media(), nullptr) << "8 s ahead: further than the lead";
    bool viewport = false, loaded = false;
    for (const std::string& call : svg::webtest::webLog().take()) {
        viewport |= call.rfind("setViewport 80 80 ", 0) == 0;
        loaded |= call.find("setURI ") == 0 && call.find("page.html") != std::string::npos;
    }
    EXPECT_TRUE(viewport);
    EXPECT_TRUE(loaded);
    EXPECT_LT(refById(d, "next")->timeInMedia(), 0) << "not shown before its begin";
    d.frame(3000);
    EXPECT_GE(refById(d, "next")->timeInMedia(), 0);
    for (const std::string& call : svg::webtest::webLog().take())
        EXPECT_TRUE(call.rfind("setViewport", 0) != 0 && call.rfind("setURI", 0) != 0 && call != "create") << call;
    EXPECT_EQ(svg::webtest::webLog().viewsAlive, 1);
}

// A rotating seq of two page holders (3 s each, and 1 s each, within MediaPlayer::kItemPreroll):
// the first item, which ends where the second begins, is opened again for the next pass only once
// that frame has passed (its medium let go as it ended), its page then made ahead and shown at the
// next pass's begin as it was made.
struct WrapCase {
    const char* file;
    int64_t itemMs;
};

class RefPagesWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(RefPagesWrapTest, theFirstOfTwoIsPreparedForTheNextPassOnlyAfterItEnded)
{
    const int64_t item = GetParam().itemMs;
    svg::webtest::FakeEngineScope engine;
    PresentationDriver d(100, 100);
    d.root().setHTMLEngine(svg::WebKit::EngineBrowser);
    ASSERT_TRUE(d.openFile(kData + GetParam().file));
    for (int64_t ms = 0; ms < item; ms += 250)
        d.frame(ms);
    svg::Ref* first = refById(d, "first");
    svg::Ref* second = refById(d, "second");
    ASSERT_NE(second->media(), nullptr) << "the second is made ahead";
    d.frame(item);
    EXPECT_GE(second->timeInMedia(), 0);
    EXPECT_EQ(first->media(), nullptr) << "not opened again in the frame it ended";
    d.frame(item + 40);
    ASSERT_NE(first->media(), nullptr);
    EXPECT_EQ(first->media()->kind(), svg::MediaPlayer::MEDIA_SVG_DOCUMENT);
    EXPECT_LT(first->timeInMedia(), 0) << "not shown before its next begin";
    EXPECT_EQ(svg::webtest::webLog().viewsAlive, 2) << "the page shown and the next one's";
    for (int64_t ms = item + 250; ms < 2 * item; ms += 250)
        d.frame(ms);
    svg::webtest::webLog().take();
    d.frame(2 * item);
    EXPECT_GE(first->timeInMedia(), 0);
    for (const std::string& call : svg::webtest::webLog().take())
        EXPECT_NE(call, "create") << "its page was made ahead";
}

INSTANTIATE_TEST_SUITE_P(Items, RefPagesWrapTest,
                         ::testing::Values(WrapCase{"pages-wrap.smil", 3000}, WrapCase{"pages-wrap-short.smil", 1000}),
                         [](const auto& info) { return std::to_string(info.param.itemMs) + "ms"; });

// --- placement ---

struct PlacementCase {
    const char* id;
    int fit;
};

class RefPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(RefPlacementTest, takesItsOwnFitElseTheRegionsElseHiddenAndMeetOutsideRegions)
{
    PresentationDriver d(400, 200);
    ASSERT_TRUE(d.openFile(kData + "placement.smil"));
    d.frame(0);
    svg::Ref* m = refById(d, GetParam().id);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->media(), nullptr);
    EXPECT_EQ(m->effectiveFit, GetParam().fit);
    auto* picture = dynamic_cast<svg::BitmapMedia*>(m->media());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->m_eFit, GetParam().fit);
}

INSTANTIATE_TEST_SUITE_P(Fits, RefPlacementTest,
                         ::testing::Values(PlacementCase{"inherits", svg::FitHidden},
                                           PlacementCase{"noRegion", svg::FitMeet},
                                           PlacementCase{"ownSlice", svg::FitSlice},
                                           PlacementCase{"regionFill", svg::FitFill}),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(RefPlacementTest, aCentredRegPointTakesTheAlignmentOfItsRegion)
{
    PresentationDriver d(400, 200);
    ASSERT_TRUE(d.openFile(kData + "placement.smil"));
    d.frame(0);
    auto* picture = dynamic_cast<svg::BitmapMedia*>(refById(d, "centred")->media());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->m_eAlign, svg::AlignBottomRight);
    EXPECT_FLOAT_EQ(picture->m_fRegX, 250);
    EXPECT_FLOAT_EQ(picture->m_fRegY, 50);
    // Without a region the reference is centred in the root box.
    auto* loose = dynamic_cast<svg::BitmapMedia*>(refById(d, "noRegion")->media());
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->m_eAlign, svg::AlignCenter);
}

// --- clipped paint ---

TEST(RefPaintTest, aSlicedPictureStaysInsideItsRegionAndTheClipIsReleased)
{
    PresentationDriver d(200, 100, "none");
    ASSERT_TRUE(d.openFile(kData + "slice.smil"));
    d.frame(0);
    // 64 x 48 sliced into 50 x 50 is 66.7 x 50: what lies right of x = 50 is cut off.
    EXPECT_FALSE(near(d.rgb(45, 25), 0x000000u)) << "the picture shows inside the region";
    EXPECT_TRUE(near(d.rgb(55, 25), 0x000000u)) << "and not beyond it";
    const svg::Region clip = d.context()->getClipRect(svg::vector<svg::Region>());
    EXPECT_EQ(clip.x1 - clip.x0, 200) << "the clip was popped";
}

} // namespace

namespace {

// What the audio and video factories would make, without decoding anything.
class StandInMedia : public svg::MediaPlayer::Media {
public:
    StandInMedia(int32_t kind, svg::Container* c) : Media(kind, c) {}
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
};

class RefSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pfnAudio = svg::Audio::ms_pfnAudioMediaFactory;
        m_pfnVideo = svg::Video::ms_pfnVideoMediaFactory;
        svg::Audio::ms_pfnAudioMediaFactory = [](const svg::AudioMediaRequest& r) -> svg::MediaPlayer::Media* {
            return new StandInMedia(svg::MediaPlayer::MEDIA_AUDIO, r.container);
        };
        svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
            return r.maskResource ? nullptr : new StandInMedia(svg::MediaPlayer::MEDIA_VIDEO, r.container);
        };
    }
    void TearDown() override
    {
        svg::Audio::ms_pfnAudioMediaFactory = m_pfnAudio;
        svg::Video::ms_pfnVideoMediaFactory = m_pfnVideo;
    }
    decltype(svg::Audio::ms_pfnAudioMediaFactory) m_pfnAudio = nullptr;
    decltype(svg::Video::ms_pfnVideoMediaFactory) m_pfnVideo = nullptr;
};

// still-items.smil: in each seq, an item of 1 s, then one with no dur, opened ahead by the first,
// then one of 1 s. A reference to a picture type (an animated GIF played as a clip of 1.5 s, an SVG
// page, a picture) is still: it takes no time, and the third item plays from 1 s, as it would
// after the second opened at its own begin. A clip is not: its 1.5 s come from its medium.
struct StillCase {
    const char* id;
    bool still;
};

class RefStillAheadTest : public RefSoundTest, public ::testing::WithParamInterface<StillCase> {
protected:
    void SetUp() override
    {
        RefSoundTest::SetUp();
        svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
            auto* m = new StandInMedia(svg::MediaPlayer::MEDIA_VIDEO, r.container);
            m->naturalDuration = svg::ClockValue(svg::ticks(1500000000));
            m->durationKnown = true;
            return m;
        };
    }
};

TEST_P(RefStillAheadTest, anItemOpenedAheadTakesTheTimeItsKindGivesIt)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "still-items.smil"));
    svg::Ref* item = refById(d, GetParam().id);
    svg::Ref* after = refById(d, std::string("after") + char(std::toupper(GetParam().id[0])) + (GetParam().id + 1));
    ASSERT_NE(item, nullptr);
    ASSERT_NE(after, nullptr);
    for (int64_t ms : {0, 200, 500, 800})
        d.frame(ms);
    ASSERT_NE(item->media(), nullptr) << "opened ahead of its begin";
    for (int64_t ms : {1000, 1020, 1500})
        d.frame(ms);
    const svg::ClockValue at(svg::ticks(1500000000));
    EXPECT_EQ(after->activeAt(at), GetParam().still) << "the item after it plays at 1.5 s";
    EXPECT_EQ(item->activeAt(at), !GetParam().still);
}

INSTANTIATE_TEST_SUITE_P(Items, RefStillAheadTest,
                         ::testing::Values(StillCase{"gif", true}, StillCase{"page", true}, StillCase{"picture", true},
                                           StillCase{"clip", false}),
                         [](const auto& info) { return std::string(info.param.id); });

// A clip whose open has not ended, painting nothing of its own: what a clip from a slow server
// is at its begin.
class RefHeldPictureTest : public RefSoundTest {
protected:
    void SetUp() override
    {
        RefSoundTest::SetUp();
        svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
            auto* m = new StandInMedia(svg::MediaPlayer::MEDIA_VIDEO, r.container);
            m->openPending = true;
            return m;
        };
    }

    struct HeldRegion {
        int x;
        const char* what;
        bool held; // the picture, else the background
    };
    // Plays the fixture (regions 100 pixels wide with blue backgrounds, 100 high) to half a
    // second, where the region at `pictureX` shows the picture, then looks at the middle of each
    // region at each of the times.
    void expectHeld(const char* fixture, int width, int pictureX, std::initializer_list<HeldRegion> regions,
                    std::initializer_list<int64_t> times)
    {
        PresentationDriver d(width, 100);
        ASSERT_TRUE(d.openFile(kData + fixture));
        d.frame(0);
        d.frame(500);
        const uint32_t picture = d.rgb(pictureX, 50);
        ASSERT_FALSE(near(picture, 0x0000ffu)) << "the picture shows over the background";
        for (int64_t ms : times) {
            d.frame(ms);
            for (const auto& r : regions)
                EXPECT_TRUE(near(d.rgb(r.x, 50), r.held ? picture : 0x0000ffu)) << r.what << " at " << ms << " ms";
        }
    }

    // The colours looked for after an end (solid.png, held-document.svg's last, the background).
    static constexpr uint32_t kPicture = 0xff000000u, kDocument = 0x00ff00u, kBackground = 0x0000ffu;
    struct HeldPixel {
        int x, y;
        const char* what;
        uint32_t colour; // kPicture: the picture's, read where it shows before the end
    };
    // Plays the fixture (items ending at 1 s, followed by clips still opening, on regions with
    // blue backgrounds, 100 high) and looks at each pixel after the end.
    void expectAfterEnd(const char* fixture, int width, std::pair<int, int> pictureAt,
                        std::initializer_list<HeldPixel> pixels)
    {
        PresentationDriver d(width, 100);
        ASSERT_TRUE(d.openFile(kData + fixture));
        d.frame(0);
        d.frame(400);
        const uint32_t picture = d.rgb(pictureAt.first, pictureAt.second);
        ASSERT_FALSE(near(picture, kBackground)) << "the picture shows over the background";
        for (int64_t ms : {900, 1000, 1020, 1400}) {
            d.frame(ms);
            if (ms < 1000)
                continue;
            for (const auto& p : pixels)
                EXPECT_TRUE(near(d.rgb(p.x, p.y), p.colour == kPicture ? picture : p.colour))
                    << p.what << " at " << ms << " ms";
        }
    }
};

// held.smil: three seqs of a picture (1 s) and then a clip, each in a region of its own with a
// blue background. A clip still opening at its begin, where the picture ended, leaves the
// picture in the region; one that begins half a second later leaves the gap to the background,
// and one whose file is missing shows the background at once.
TEST_F(RefHeldPictureTest, anItemWaitingForItsMediumShowsThePictureBeforeItOnlyWhereItBeginsAtItsEnd)
{
    expectHeld("held.smil", 300, 50,
               {{50, "a clip still opening at its begin", true},
                {150, "a gap before the next item's begin", false},
                {250, "an item whose file is missing", false}},
               {1000, 1020, 1500});
}

// held-containers.smil: a picture (one second, half a second in the seq that repeats) followed in
// its region by a clip still opening, in each kind of time container: a seq's wrap to its first
// item, an excl's next item (begun at its time, or deferred until its peer's end), and the next
// group of a seq of groups; and a document holding such a clip. The clip shows the picture while
// it opens; a clip that begins in another region as the picture ends shows its own background,
// as the picture's region does once the picture ends.
TEST_F(RefHeldPictureTest, theItemBeginningInARegionAsThePictureThereEndsShowsItInAnyContainer)
{
    expectHeld("held-containers.smil", 700, 350,
               {{50, "a seq's first item again at its wrap", true},
                {150, "an excl's next item", true},
                {250, "the next group's item", true},
                {350, "the picture's region, where nothing begins", false},
                {450, "an item of another region", false},
                {550, "an excl's item deferred to the end of its peer", true},
                {650, "a document whose clip is still opening", true}},
               {1000, 1020, 1400});
}

// held-documents.smil: documents (an SVG one and a SMIL one, red, then green from 0.3 s) each
// followed in its region by a clip still opening, in a seq and at a seq's wrap. The clip shows the
// document's last picture (green), which the region keeps after the document has closed; where
// nothing begins in the document's region, or the clip is in another one, the background shows.
TEST_F(RefHeldPictureTest, anOutgoingDocumentLeavesItsLastPictureToTheItemBeginningInItsRegion)
{
    PresentationDriver d(500, 100);
    ASSERT_TRUE(d.openFile(kData + "held-documents.smil"));
    const struct {
        int x;
        const char* what;
        uint32_t colour;
    } rows[] = {{50, "an SVG document's next item", 0x00ff00u},
                {150, "a SMIL document's next item", 0x00ff00u},
                {250, "a seq's first item again after a document", 0x00ff00u},
                {350, "the document's region, where nothing begins", 0x0000ffu},
                {450, "an item of another region", 0x0000ffu}};
    for (int64_t ms : {0, 400, 900, 1000, 1020, 1400}) {
        d.frame(ms);
        if (ms == 900)
            ASSERT_TRUE(near(d.rgb(50, 50), 0x00ff00u)) << "the document shows its own picture";
        if (ms < 1000)
            continue;
        for (const auto& r : rows)
            EXPECT_TRUE(near(d.rgb(r.x, 50), r.colour)) << r.what << " at " << ms << " ms";
    }
    const size_t region = 100u * 100u * 4u;
    EXPECT_EQ(*d.player()->heldSnapshotBytes, 3 * region) << "one picture of a region for each";
    for (int64_t ms : {1600, 1900, 2100})
        d.frame(ms);
    EXPECT_TRUE(near(d.rgb(250, 50), 0x00ff00u)) << "the wrap's next pass holds its own";
    EXPECT_EQ(*d.player()->heldSnapshotBytes, region) << "the others went with the items that held them";
}

// held-together.smil: in each region a par of two items ending together at 1 s, then a clip
// still opening: two pictures side by side, a document beside a picture, a document over a
// picture, and a pair whose first half ended at 0.5 s. The clip shows the region as it was at
// its last frame: every item's picture in its place and its paint order, and the background
// only where nothing was left at that moment.
TEST_F(RefHeldPictureTest, itemsEndingTogetherInARegionLeaveEveryPictureInItsPaintOrder)
{
    expectAfterEnd("held-together.smil", 400, {25, 50},
                   {{25, 50, "the first of two pictures", kPicture},
                    {75, 50, "the second of two pictures", kPicture},
                    {125, 50, "a document beside a picture", kDocument},
                    {175, 50, "a picture beside a document", kPicture},
                    {205, 50, "a picture under a document, beside it", kPicture},
                    {250, 50, "a document over a picture", kDocument},
                    {325, 50, "where an item ended before that moment", kBackground},
                    {375, 50, "the item that ended at that moment", kPicture}});
}

// held-resized.smil: a document and a picture, each followed in its region (in percentages of
// the root layout) by a clip still opening, while the root layout doubles its width at that
// moment: on the same output the layout is drawn at half the scale, centred. The pictures held
// are drawn over their regions' new boxes, whole: not dropped, not left at their old size.
TEST_F(RefHeldPictureTest, aPictureHeldWhileTheLayoutIsResizedIsDrawnOverItsRegionsNewBox)
{
    expectAfterEnd("held-resized.smil", 200, {150, 50},
                   {{50, 50, "the document's region, its middle", kDocument},
                    {5, 30, "the document's region, near its new top left corner", kDocument},
                    {95, 70, "the document's region, near its new bottom right corner", kDocument},
                    {150, 50, "the picture's region, its middle", kPicture},
                    {105, 30, "the picture's region, near its new top left corner", kPicture},
                    {195, 70, "the picture's region, near its new bottom right corner", kPicture},
                    {50, 10, "above the layout's new place: the player's own fill", 0xffffffu}});
}

// Plays each drawn presentation (its items ending at `end` ms, on a frame, with clips still opening
// after them, on a 100 by 100 layout) and expects the frame after the end to be the frame before
// it, pixel for pixel, while the clips open.
void expectFrameKeptAfterEnd(const std::string& scratch, const std::string& text, int end)
{
    SCOPED_TRACE(text);
    {
        std::ofstream out(scratch + "/drawn.smil", std::ios::trunc);
        out << text;
    }
    PresentationDriver d(100, 100);
    ASSERT_TRUE(d.openFile(scratch + "/drawn.smil"));
    std::vector<uint32_t> before;
    for (int ms = 0; ms <= end + 200; ms += 20) {
        d.frame(ms);
        if (ms < end - 20)
            continue;
        std::vector<uint32_t> now;
        for (int y = 0; y < 100; y += 2)
            for (int x = 0; x < 100; x += 2)
                now.push_back(d.rgb(x, y));
        if (ms == end - 20) {
            before = now;
            const bool shown = std::any_of(now.begin(), now.end(), [](uint32_t c) { return !near(c, 0x0000ffu); });
            ASSERT_TRUE(shown) << "an item shows its picture before the end";
            continue;
        }
        size_t differ = 0;
        for (size_t i = 0; i < now.size(); ++i)
            differ += near(now[i], before[i]) ? 0 : 1;
        EXPECT_EQ(differ, 0u) << "pixels unlike the last frame before the end, at " << ms << " ms";
    }
}

struct Scratch {
    std::string dir;
    Scratch()
    {
        char pattern[] = "/tmp/held-drawn-XXXXXX";
        if (mkdtemp(pattern))
            dir = pattern;
    }
    ~Scratch()
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

// One to three items (pictures and documents, each in a sub-region of its own drawn inside its
// region, some overlapping, the first perhaps ending 0.2 s before the others) in `region`; their
// boxes in `unit` (pixels of a 100-pixel region, or percentages of a region of any size).
std::string drawnItems(std::mt19937& draw, const std::string& region, int end, int maxItems, const std::string& unit)
{
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(draw); };
    const int items = pick(1, maxItems);
    std::string par;
    for (int i = 0; i < items; ++i) {
        const int x = 10 * pick(0, 6), y = 10 * pick(0, 6);
        const int w = 10 * pick(2, 10 - x / 10), h = 10 * pick(2, 10 - y / 10);
        const bool early = items > 1 && i == 0 && pick(0, 3) == 0;
        par += std::string(pick(0, 1) ? "<img src='" : "<ref src='") + "file://" + kData +
               (pick(0, 1) ? "solid.png'" : "held-document.svg'") + " region='" + region + "' left='" +
               std::to_string(x) + unit + "' top='" + std::to_string(y) + unit + "' width='" + std::to_string(w) +
               unit + "' height='" + std::to_string(h) + unit + "' dur='" + std::to_string(early ? end - 200 : end) +
               "ms'/>";
    }
    return par;
}

// Over layouts drawn from seeds: in one region, a par of one to three items that ends at a drawn
// moment, then a clip still opening. The region's frame after the end is the frame before it,
// pixel for pixel, and stays so while the clip opens.
TEST_F(RefHeldPictureTest, theFrameAfterAnEndWithNothingReadyIsTheFrameBeforeItInThatRegion)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 draw(seed);
        const int end = 20 * std::uniform_int_distribution<int>(25, 60)(draw); // ms, on a frame
        const std::string text = "<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout>"
                                 "<root-layout width='100' height='100' backgroundColor='black'/>"
                                 "<region xml:id='r' left='0' top='0' width='100' height='100' fit='fill' "
                                 "backgroundColor='#0000ff'/></layout></head><body><seq><par dur='" +
                                 std::to_string(end) + "ms'>" + drawnItems(draw, "r", end, 3, "") +
                                 "</par><video src='file://" + kData +
                                 "clip.mp4' region='r' dur='1s'/></seq></body></smil>";
        SCOPED_TRACE("seed " + std::to_string(seed));
        expectFrameKeptAfterEnd(scratch.dir, text, end);
    }
}

// The same over a region holding a region of its own, which may hold one more (each drawn inside
// the one above, in front of its items or behind them): items in every region end at one moment
// (in one par, or each region's in a seq of its own) and each region's next item, a clip, is
// still opening. Each region keeps what it showed, in its place in the stacking: the frame stays.
TEST_F(RefHeldPictureTest, theFrameAfterAnEndInNestedRegionsIsTheFrameBeforeIt)
{
    Scratch scratch;
    ASSERT_FALSE(scratch.dir.empty());
    for (unsigned seed = 1; seed <= 32; ++seed) {
        std::mt19937 draw(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(draw); };
        const int end = 20 * pick(25, 60);
        const std::vector<std::string> regions =
            pick(0, 1) ? std::vector<std::string>{"r", "c"} : std::vector<std::string>{"r", "c", "g"};
        std::string nested;
        for (size_t i = regions.size() - 1; i > 0; --i) {
            const int x = 10 * pick(0, 4), y = 10 * pick(0, 4);
            const int w = 10 * pick(4, 10 - x / 10), h = 10 * pick(4, 10 - y / 10);
            nested = "<region xml:id='" + regions[i] + "' left='" + std::to_string(x) + "%' top='" + std::to_string(y) +
                     "%' width='" + std::to_string(w) + "%' height='" + std::to_string(h) + "%' fit='fill' z-index='" +
                     std::to_string(pick(0, 1)) + "' backgroundColor='#0000ff'>" + nested + "</region>";
        }
        const bool onePar = pick(0, 1) == 1;
        std::string body;
        for (const std::string& r : regions) {
            const std::string items = drawnItems(draw, r, end, 2, "%");
            const std::string clip = "<video src='file://" + kData + "clip.mp4' region='" + r + "' dur='1s'/>";
            body +=
                onePar ? items : "<seq><par dur='" + std::to_string(end) + "ms'>" + items + "</par>" + clip + "</seq>";
        }
        if (onePar) {
            std::string clips;
            for (const std::string& r : regions)
                clips += "<video src='file://" + kData + "clip.mp4' region='" + r + "' dur='1s'/>";
            body = "<seq><par dur='" + std::to_string(end) + "ms'>" + body + "</par><par>" + clips + "</par></seq>";
        } else {
            body = "<par>" + body + "</par>";
        }
        const std::string text = "<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout>"
                                 "<root-layout width='100' height='100' backgroundColor='black'/>"
                                 "<region xml:id='r' left='0' top='0' width='100' height='100' fit='fill' "
                                 "backgroundColor='#0000ff'>" +
                                 nested + "</region></layout></head><body>" + body + "</body></smil>";
        SCOPED_TRACE("seed " + std::to_string(seed));
        expectFrameKeptAfterEnd(scratch.dir, text, end);
    }
}

TEST(SnapshotMediaTest, isCutToTheFrameAndHoldsItsBytesInItsPlayersBudgetUntilItGoes)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "held.smil"));
    d.frame(0);
    StandInMedia document(svg::MediaPlayer::MEDIA_SVG_DOCUMENT, d.player());
    const auto take = [&](const svg::Region& box, const svg::SnapshotMedia::Budget& budget) {
        return svg::SnapshotMedia::take(document, 0, d.context(), svg::Matrix(), box, d.player(), budget);
    };
    auto budget = std::make_shared<size_t>(0);
    std::unique_ptr<svg::SnapshotMedia> snapshot = take(svg::Region{150, 50, 4000, 3000}, budget);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->box().x0, 150);
    EXPECT_EQ(snapshot->box().y0, 50);
    EXPECT_EQ(snapshot->box().x1, 200) << "no pixel beyond the frame";
    EXPECT_EQ(snapshot->box().y1, 100);
    EXPECT_EQ(*budget, 50u * 50u * 4u);
    EXPECT_EQ(take(svg::Region{300, 0, 400, 100}, budget), nullptr) << "nothing of the frame";
    const size_t box = 50u * 50u * 4u;
    auto full = std::make_shared<size_t>(svg::SnapshotMedia::kMaxBytes - box + 1);
    EXPECT_EQ(take(svg::Region{150, 50, 200, 100}, full), nullptr) << "no room left";
    *full -= 1;
    EXPECT_NE(take(svg::Region{150, 50, 200, 100}, full), nullptr) << "room for it exactly";
    EXPECT_EQ(*full, svg::SnapshotMedia::kMaxBytes - box) << "given back as it went";
    snapshot->clearAllCache(d.context());
    EXPECT_EQ(*budget, 0u) << "its device's pixels let go";
    EXPECT_FALSE(snapshot->showsPicture());
    snapshot.reset();
    EXPECT_EQ(*budget, 0u);
}

// A medium that paints a white square, (10, 10) to (30, 30) in its own units, under its transform.
class SquareMedia : public svg::MediaPlayer::Media {
public:
    explicit SquareMedia(svg::Container* c) : Media(svg::MediaPlayer::MEDIA_SVG_DOCUMENT, c) {}
    void renderAt(const svg::ClockValue&, svg::PaintCtx* ctx, const svg::Matrix& ctm, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
        float x0, y0, x1, y1;
        ctm.boundingBoxOfRect(10, 10, 30, 30, &x0, &y0, &x1, &y1);
        ctx->fillSolidRect(int(x0), int(y0), int(x1), int(y1), svg::PaintServer(svg::ColorSpec::white), 1.0f, "",
                           svg::Properties::SrcOver);
    }
};

// A snapshot taken under one transform and painted under another (the layout resized, moved or
// turned while it is held) shows its pixels where its picture falls under the new one; under a
// transform that cannot be undone it paints nothing rather than a wrong picture.
TEST(SnapshotMediaTest, isPaintedWhereItsPictureFallsUnderTheTransformItIsPaintedWith)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "held.smil"));
    d.frame(0);
    SquareMedia square(d.player());
    const svg::Matrix taken; // identity: the square on the device at (10, 10) to (30, 30)
    std::unique_ptr<svg::SnapshotMedia> snapshot = svg::SnapshotMedia::take(
        square, 0, d.context(), taken, svg::Region{0, 0, 40, 40}, d.player(), std::make_shared<size_t>(0));
    ASSERT_NE(snapshot, nullptr);
    const auto scaled = [](float s, float tx, float ty) {
        svg::Matrix m;
        m.translate(tx, ty);
        m.scale(s, s);
        return m;
    };
    svg::Matrix turned;
    turned.translate(100, 0);
    turned *= svg::Matrix::rotation(90); // (x, y) to (100 - y, x)
    const struct {
        const char* what;
        svg::Matrix ctm;
        int inX, inY;   // a point the square covers
        int outX, outY; // a point it no longer covers
    } rows[] = {{"the same transform", taken, 20, 20, 35, 35},
                {"a layout at twice the scale", scaled(2, 0, 0), 55, 55, 15, 15},
                {"a layout moved", scaled(1, 100, 50), 120, 70, 20, 20},
                {"a layout turned a quarter", turned, 80, 20, 20, 20},
                {"a layout drawn to nothing", scaled(0, 0, 0), -1, -1, 20, 20}};
    for (const auto& r : rows) {
        svg::PaintCtx* ctx = d.context();
        ctx->fillSolidRect(0, 0, 200, 100, svg::PaintServer(svg::ColorSpec::black), 1.0f, "", svg::Properties::SrcOver);
        snapshot->renderAt(svg::ClockValue(svg::ticks(0)), ctx, r.ctm, r.ctm, 1.0f, svg::vector<svg::Region>(),
                           d.player(), 0.0f, svg::SoundAlign{});
        ctx->flushSimple();
        if (r.inX >= 0)
            EXPECT_TRUE(near(d.rgb(r.inX, r.inY), 0xffffffu)) << r.what << ": where the square falls";
        EXPECT_TRUE(near(d.rgb(r.outX, r.outY), 0x000000u)) << r.what << ": where it does not";
    }
}

TEST_F(RefSoundTest, anAudioReferenceIsHitOnlyThroughItsOwnBackgroundAndAVideoThroughItsPicture)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "sound.smil"));
    d.frame(0);
    ASSERT_NE(refById(d, "quiet")->media(), nullptr);
    EXPECT_EQ(refById(d, "quiet")->media()->kind(), svg::MediaPlayer::MEDIA_AUDIO);
    ASSERT_NE(refById(d, "movie")->media(), nullptr);
    const svg::ClockValue t{svg::ticks(0)};
    struct {
        float x;
        const char* target;
    } cases[] = {{25, "low"}, {75, "backed"}, {125, "movie"}, {175, "low"}};
    for (const auto& c : cases) {
        svg::Element* hit = d.player()->hitTarget(c.x, 50, t);
        EXPECT_EQ(hit ? hit->id() : std::string(), c.target) << c.x;
    }
}

TEST_F(RefSoundTest, anAudioItemPlaysTheSoundOfAFileTypedVideo)
{
    // A program stream holding only sound is typed video/mpeg: an `audio` item naming it, or any
    // file typed video, is played as sound; `video` and `ref` items keep the picture.
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "audio-item.smil"));
    d.frame(0);
    const struct {
        const char* id;
        int32_t kind;
    } cases[] = {{"sound", svg::MediaPlayer::MEDIA_AUDIO},
                 {"movie", svg::MediaPlayer::MEDIA_VIDEO},
                 {"either", svg::MediaPlayer::MEDIA_VIDEO}};
    for (const auto& c : cases) {
        svg::Ref* ref = refById(d, c.id);
        ASSERT_NE(ref, nullptr) << c.id;
        ASSERT_NE(ref->media(), nullptr) << c.id;
        EXPECT_EQ(ref->media()->kind(), c.kind) << c.id;
    }
}

// --- items refused ahead ---

// ahead-refused.smil, played to half a second in frames of 20 ms: items whose clip is refused
// ahead of their begin (the stand-in factory makes no medium for a `video/webm`) end where they
// begin, so the item after them is opened ahead in their place, past at most
// smil_limits::kMaxRefusedAhead of them (16; the seq of 17 opens its last item at its begin);
// never one after an item that lasts a time of its own, or one whose open has not ended yet (a
// `video/x-matroska` stays opening), and never the playing item again when every item after it
// is refused.
struct RefusedAheadCase {
    const char* id;
    bool open;
};

void PrintTo(const RefusedAheadCase& row, std::ostream* os)
{
    *os << row.id;
}

class RefRefusedAheadTest : public RefSoundTest {
protected:
    void SetUp() override
    {
        RefSoundTest::SetUp();
        svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
            if (r.type.mimeType() == "video/webm")
                return nullptr;
            auto* m = new StandInMedia(svg::MediaPlayer::MEDIA_VIDEO, r.container);
            m->openPending = r.type.mimeType() == "video/x-matroska";
            return m;
        };
    }
};

class RefRefusedAheadRowTest : public RefRefusedAheadTest,
                               public ::testing::WithParamInterface<RefusedAheadCase> {};

TEST_P(RefRefusedAheadRowTest, theItemAfterItemsRefusedAheadIsOpenedInTheirPlace)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "ahead-refused.smil"));
    for (int64_t ms = 0; ms <= 500; ms += 20)
        d.frame(ms);
    svg::Ref* item = refById(d, GetParam().id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->media() != nullptr, GetParam().open);
    if (item->media())
        EXPECT_LT(item->timeInMedia(), 0) << "not played before its begin";
}

INSTANTIATE_TEST_SUITE_P(Items, RefRefusedAheadRowTest,
                         ::testing::Values(RefusedAheadCase{"afterOneRefused", true},
                                           RefusedAheadCase{"afterThreeRefused", true},
                                           RefusedAheadCase{"afterMoreRefusedThanTheBound", false},
                                           RefusedAheadCase{"afterATimedRefused", false},
                                           RefusedAheadCase{"afterOneStillOpening", false},
                                           RefusedAheadCase{"exclBesideARefused", true}),
                         [](const auto& info) { return std::string(info.param.id); });

// The same seq's items after its picture all refused: the item after the last is the picture
// itself, at its next pass, which plays on; it is neither opened again nor closed.
TEST_F(RefRefusedAheadTest, aSeqWhoseOtherItemsAreAllRefusedComesBackToThePlayingItemAndStops)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "ahead-refused.smil"));
    svg::MediaPlayer::Media* shown = nullptr;
    for (int64_t ms = 0; ms <= 500; ms += 20) {
        d.frame(ms);
        svg::Ref* first = refById(d, "beforeOnlyRefused");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(first->media(), nullptr) << ms;
        if (!shown)
            shown = first->media();
        EXPECT_EQ(first->media(), shown) << "the same medium at " << ms;
        EXPECT_GE(first->timeInMedia(), 0) << ms;
    }
    EXPECT_EQ(refById(d, "lastRefused")->media(), nullptr);
}

// --- FFmpeg's module at parse ---

// A presentation that names a clip or a sound maps FFmpeg's libraries while it is parsed, before
// its clock starts, as an SVG media element does; one of pictures alone maps none. Each row runs
// in a fresh copy of this test program, so that nothing another test loaded is mapped.
struct ParseRow {
    const char* name;
    const char* item; // the body's only item
    bool mapped;      // FFmpeg's module is mapped once parsed
};

void PrintTo(const ParseRow& row, std::ostream* os)
{
    *os << row.name;
}

class RefParseTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(RefParseTest, aClipOrASoundMapsFFmpegsModuleWhenParsed)
{
    const ParseRow row = GetParam();
    qovtest::inFreshProcess([row] {
        svg::MultiMedia::ms_bOpenFFMPEGWhenParsed = true;
        PresentationDriver d(64, 64);
        const std::string text = std::string("<smil xmlns='http://www.w3.org/ns/SMIL' version='3.0'><head><layout>"
                                             "<root-layout width='64' height='64'/></layout></head><body>") +
                                 row.item + "</body></smil>";
        if (!d.openText(text))
            return std::string("the presentation did not open");
        const bool mapped = QOVModule::isLoaded("media-ffmpeg");
        if (mapped != row.mapped)
            return std::string(row.mapped ? "FFmpeg's module not mapped" : "FFmpeg's module mapped");
        return std::string();
    });
}

const ParseRow kParseRows[] = {
    {"video", "<video src='http://127.0.0.1:1/a.mp4' dur='2s'/>", true},
    {"audio", "<audio src='s.wav' dur='2s'/>", true},
    {"refTypedVideo", "<ref src='http://127.0.0.1:1/clip' type='video/mp4' dur='2s'/>", true},
    {"refOfASoundFile", "<ref src='song.mp3' dur='2s'/>", true},
    {"img", "<img src='http://127.0.0.1:1/a.png' dur='2s'/>", false},
    {"refOfAPicture", "<ref src='a.png' dur='2s'/>", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, RefParseTest, ::testing::ValuesIn(kParseRows),
                         [](const ::testing::TestParamInfo<ParseRow>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A clip whose first open takes long: each one made is counted; the first stays opening, its
// length unknown, until the test says it is known; the later ones know it at once (1 s). None
// shows a picture yet.
int g_iMade = 0;
svg::MediaPlayer::Media* g_pLastMade = nullptr;

class RefLateOpenTest : public RefSoundTest {
protected:
    void SetUp() override
    {
        RefSoundTest::SetUp();
        g_iMade = 0;
        g_pLastMade = nullptr;
        svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
            auto* m = new StandInMedia(svg::MediaPlayer::MEDIA_VIDEO, r.container);
            m->openPending = true;
            if (g_iMade > 0) {
                m->naturalDuration = svg::ClockValue(svg::ticks(1000000000));
                m->durationKnown = true;
            }
            ++g_iMade;
            g_pLastMade = m;
            return m;
        };
    }
};

// A reference alone in a repeating seq whose clip opens (1 s long) only after several of the
// seq's passes: opened for a pass already over, it showed nothing, and the passes that follow at
// once play that same medium from its start. Before, each of them closed it and opened it again:
// one request more a pass it came too late for.
TEST_F(RefLateOpenTest, aMediumOpenedForAPassAlreadyOverIsKeptForTheNextPass)
{
    PresentationDriver d(200, 100);
    ASSERT_TRUE(d.openFile(kData + "late-open.smil")); // a reference alone in a seq played again and again
    for (int64_t ms = 0; ms <= 3500; ms += 500)
        d.frame(ms);
    ASSERT_EQ(g_iMade, 1);
    ASSERT_NE(g_pLastMade, nullptr);
    // Its length is known now: 1 s, its passes from 0 to 3 s long over.
    g_pLastMade->naturalDuration = svg::ClockValue(svg::ticks(1000000000));
    g_pLastMade->durationKnown = true;
    for (int64_t ms = 3520; ms <= 3700; ms += 20)
        d.frame(ms);
    EXPECT_EQ(g_iMade, 1) << "opened again for the passes it came too late for";
    svg::Ref* r = refById(d, "r");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->media(), nullptr);
}

} // namespace
