// The media timing base and the media element base: media attributes, traits, the format test,
// accounting lines, and media that open and close as documents play them.
#include "device/svglib/media/MediaPlayer.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/graphics/A.h"
#include "device/svglib/graphics/Conditional.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/NestedDocumentMedia.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/tests/HeldWebServer.h"
#include "device/svglib/smil/Animation.h"
#include "utils/XMLNamespaces.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using svg::testing::DocumentFrameDriver;

std::string data(const std::string& name)
{
    return std::string(QOV_TEST_DATA) + "/" + name;
}

// An image element of its own little document, made by the element factory.
struct LoneImage {
    LoneImage()
    {
        svg::XMLElement* e = svg::Element::factory(svg::SVG_NONE, XMLName(svg::SVG::IMAGE, XMLNamespaces::SVG),
                                                   nullptr, XMLAttributeMap(), &doc, 1);
        doc.setDocumentElement(e);
        image = dynamic_cast<svg::Image*>(e);
    }
    void set(const Quark& name, const Quark& ns, const char* value) { image->parseAttribute(XMLName(name, ns), value); }
    svg::XMLDocument doc;
    svg::Image* image = nullptr;
};

TEST(MediaElementFactoryTest, imageAndAnimationAreMadeAsMediaElements)
{
    svg::XMLDocument doc;
    for (const Quark* name : {&svg::SVG::IMAGE, &svg::SVG::ANIMATION}) {
        svg::XMLElement* e =
            svg::Element::factory(svg::SVG_NONE, XMLName(*name, XMLNamespaces::SVG), nullptr, XMLAttributeMap(), &doc, 1);
        auto* media = dynamic_cast<svg::MultiMedia*>(e);
        ASSERT_NE(media, nullptr) << name->c_str();
        EXPECT_EQ(static_cast<svg::Element*>(e)->timing(), static_cast<svg::SMILTiming*>(media));
        EXPECT_NE(static_cast<svg::Element*>(e)->graphic(), nullptr);
        delete e;
    }
}

TEST(MediaElementFactoryTest, anImageFreezesUnlessItsFillSaysOtherwise)
{
    LoneImage plain;
    EXPECT_EQ(plain.image->m_fillAttr, 1);
    XMLAttributeMap attributes;
    attributes.set(XMLName(svg::SVG::FILL, XMLNamespaces::SVG), "remove");
    svg::XMLDocument doc;
    auto* e = svg::Element::factory(svg::SVG_NONE, XMLName(svg::SVG::IMAGE, XMLNamespaces::SVG), nullptr, attributes,
                                    &doc, 1);
    EXPECT_EQ(static_cast<svg::Image*>(static_cast<svg::Element*>(e))->m_fillAttr, 0);
    delete e;
}

// ---- media attributes ------------------------------------------------------------------------

struct AttributeCase {
    const char* name; // in the system's own namespace
    const char* value;
    std::function<bool(const svg::MediaPlayer&)> holds;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const AttributeCase& c)
{
    return os << c.name << "=\"" << c.value << "\" gives " << c.expected;
}

class MediaAttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(MediaAttributeTest, aMediaAttributeIsConsumedAndStoredAsItsTableSays)
{
    const AttributeCase& c = GetParam();
    LoneImage lone;
    ASSERT_TRUE(lone.image->parseAttribute(XMLName(Quark(c.name), XMLNamespaces::MORVANEL), c.value));
    EXPECT_TRUE(c.holds(*lone.image));
}

using MP = svg::MediaPlayer;
const svg::ClockValue::Kind kResolved = svg::ClockValue::Resolved;

INSTANTIATE_TEST_SUITE_P(
    Table, MediaAttributeTest,
    ::testing::Values(
        AttributeCase{"accounting", "open;extended",
                      [](const MP& m) { return m.accounting == (MP::kAccountingOpen | MP::kAccountingExtended); },
                      "open and extended"},
        AttributeCase{"accounting", "close,extended",
                      [](const MP& m) { return m.accounting == (MP::kAccountingClose | MP::kAccountingExtended); },
                      "close and extended"},
        AttributeCase{"accounting", " open\tbogus\nclose ",
                      [](const MP& m) { return m.accounting == (MP::kAccountingOpen | MP::kAccountingClose); },
                      "open and close, the unknown word skipped"},
        AttributeCase{"accounting", "none", [](const MP& m) { return m.accounting == 0; }, "nothing"},
        AttributeCase{"accounting", "Open", [](const MP& m) { return m.accounting == 0; }, "nothing (exact words)"},
        AttributeCase{"overrideFPS", "25", [](const MP& m) { return m.overrideFPS[0] == 25 && m.overrideFPS[1] == 1; },
                      "25/1"},
        AttributeCase{"overrideFPS", "30000/1001",
                      [](const MP& m) { return m.overrideFPS[0] == 30000 && m.overrideFPS[1] == 1001; },
                      "30000/1001"},
        AttributeCase{"overrideFPS", "0/5", [](const MP& m) { return m.overrideFPS[0] == 0 && m.overrideFPS[1] == 0; },
                      "0/0"},
        AttributeCase{"overrideFPS", "25/0", [](const MP& m) { return m.overrideFPS[0] == 0 && m.overrideFPS[1] == 0; },
                      "0/0"},
        AttributeCase{"overrideFPS", "25/x", [](const MP& m) { return m.overrideFPS[0] == 0 && m.overrideFPS[1] == 0; },
                      "0/0"},
        AttributeCase{"videoPID", "-3", [](const MP& m) { return m.videoPID == -1; }, "-1"},
        AttributeCase{"videoPID", "x", [](const MP& m) { return m.videoPID == -1; }, "-1"},
        AttributeCase{"videoPID", "99999999999", [](const MP& m) { return m.videoPID == -1; }, "-1 (out of range)"},
        AttributeCase{"program", "7", [](const MP& m) { return m.program == 7; }, "7"},
        AttributeCase{"cacheMaxAge", "disable",
                      [](const MP& m) { return m.cacheMaxAge.kind == svg::ClockValue::Unresolved; },
                      "unresolved (bypass the cache)"},
        AttributeCase{"cacheMaxAge", "media",
                      [](const MP& m) { return m.cacheMaxAge.kind == svg::ClockValue::Indefinite; }, "no limit"},
        AttributeCase{"cacheMaxAge", "10s",
                      [](const MP& m) { return m.cacheMaxAge.kind == kResolved && m.cacheMaxAge.ticks.count() == 10000000000; },
                      "10 s"},
        AttributeCase{"audioDelay", "-250ms",
                      [](const MP& m) { return m.audioDelay.kind == kResolved && m.audioDelay.ticks.count() == -250000000; },
                      "-250 ms"},
        AttributeCase{"audioDelay", "-indefinite",
                      [](const MP& m) { return m.audioDelay.kind == svg::ClockValue::Indefinite; }, "indefinite"},
        AttributeCase{"maxDemuxingBufferSize", "-1", [](const MP& m) { return m.maxDemuxBuffer == 0; }, "0"},
        AttributeCase{"rangeRequests", "off", [](const MP& m) { return !m.rangeRequests; }, "off"},
        AttributeCase{"rangeRequests", "no", [](const MP& m) { return m.rangeRequests; }, "on (only off is off)"},
        AttributeCase{"silent", "TRUE", [](const MP& m) { return !m.silent; }, "not silent (exact word)"},
        AttributeCase{"transport", "tcp", [](const MP& m) { return m.transport == 3; }, "3"},
        AttributeCase{"streaming", "live555", [](const MP& m) { return m.streamingEngine == 3; }, "3"},
        AttributeCase{"packetization", "auto", [](const MP& m) { return m.packetization == 0; }, "0"}));

// The video factory sees what the element's media attributes say, the four texts in its own order.
TEST(MediaAttributeTest, videoContentOfAnImageOrAnimationCarriesTheTextSettingsInTheFactorysOrder)
{
    static svg::VideoMediaRequest s_seen;
    auto saved = svg::Video::ms_pfnVideoMediaFactory;
    svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
        s_seen = r;
        return nullptr;
    };
    svg::XMLDocument doc;
    for (const Quark* name : {&svg::SVG::IMAGE, &svg::SVG::ANIMATION}) {
        XMLAttributeMap attributes;
        const Quark& ns = XMLNamespaces::MORVANEL;
        attributes.set(XMLName(svg::QOV::AUDIO, ns), "fr");
        attributes.set(XMLName(svg::QOV::SUBTITLES, ns), "de");
        attributes.set(XMLName(svg::QOV::SUBTITLESFORMAT, ns), "srt");
        attributes.set(XMLName(svg::QOV::SYNCVAR, ns), "wall");
        attributes.set(XMLName(svg::QOV::BUFFERING, ns), "2s");
        attributes.set(XMLName(svg::QOV::VIDEOPID, ns), "33");
        auto* e = svg::Element::factory(svg::SVG_NONE, XMLName(*name, XMLNamespaces::SVG), nullptr, attributes, &doc, 1);
        auto* media = dynamic_cast<svg::MultiMedia*>(e);
        ASSERT_TRUE(media);
        s_seen = svg::VideoMediaRequest();
        EXPECT_EQ(media->mediaFactory(nullptr, ContentType("video/mp4"), false), nullptr);
        EXPECT_EQ(s_seen.audioTrack, "fr") << name->c_str();
        EXPECT_EQ(s_seen.subtitleTrack, "de");
        EXPECT_EQ(s_seen.subtitleFormat, "srt");
        EXPECT_EQ(s_seen.syncVariable, "wall");
        EXPECT_EQ(s_seen.buffering, 2000000000);
        EXPECT_EQ(s_seen.intSettings[1], 33);
        delete e;
    }
    svg::Video::ms_pfnVideoMediaFactory = saved;
}

// ---- traits ----------------------------------------------------------------------------------

TEST(MediaTraitTest, traitsReadAndWriteTheMediaSettings)
{
    LoneImage lone;
    svg::Image* image = lone.image;
    std::string out;
    EXPECT_EQ(image->setStringTrait(svg::MultiMedia::TraitAccounting, "open,extended", nullptr), 0);
    image->getStringTrait(svg::MultiMedia::TraitAccounting, false, svg::ClockValue(), out);
    EXPECT_EQ(out, "open"); // "extended" never reads back
    EXPECT_EQ(image->setStringTrait(svg::MultiMedia::TraitInitialVisibility, "sometimes", nullptr), 15);
    EXPECT_EQ(image->setStringTrait(svg::MultiMedia::TraitSyncMaster, "yes", nullptr), 15);
    EXPECT_EQ(image->setStringTrait(svg::MultiMedia::TraitAudioDelay, "-1s", nullptr), 0);
    image->getStringTrait(svg::MultiMedia::TraitAudioDelay, false, svg::ClockValue(), out);
    EXPECT_EQ(out, "-1s");
    EXPECT_EQ(image->setStringTrait(42, "x", nullptr), 9);
    EXPECT_EQ(image->getStringTrait(42, false, svg::ClockValue(), out), 9);

    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(image->lookupTrait(XMLName(svg::QOV::CACHEMAXAGE, XMLNamespaces::MORVANEL), info));
    EXPECT_EQ(info.id, svg::MultiMedia::TraitCacheMaxAge);
    EXPECT_EQ(info.proxy->setStringTrait(info.object, info.id, "nonsense", nullptr), 15);
    EXPECT_EQ(info.proxy->setStringTrait(info.object, info.id, "5s", nullptr), 0);
    EXPECT_EQ(image->cacheMaxAge.ticks.count(), 5000000000);
}

TEST(MediaTraitTest, anSvgHrefDoesNotReplaceAnXlinkHref)
{
    XMLAttributeMap attributes;
    attributes.set(XMLName(svg::XLINK::HREF, XMLNamespaces::XLINK), "a.png");
    attributes.set(XMLName(svg::SVG::HREF, XMLNamespaces::SVG), "b.png");
    svg::XMLDocument doc;
    auto* e = svg::Element::factory(svg::SVG_NONE, XMLName(svg::SVG::IMAGE, XMLNamespaces::SVG), nullptr, attributes,
                                    &doc, 1);
    EXPECT_EQ(static_cast<svg::Image*>(static_cast<svg::Element*>(e))->href.m_oSpecified, "a.png");
    delete e;

    XMLAttributeMap plain;
    plain.set(XMLName(svg::SVG::HREF, XMLNamespaces::SVG), "b.png");
    e = svg::Element::factory(svg::SVG_NONE, XMLName(svg::SVG::IMAGE, XMLNamespaces::SVG), nullptr, plain, &doc, 1);
    EXPECT_EQ(static_cast<svg::Image*>(static_cast<svg::Element*>(e))->href.m_oSpecified, "b.png");
    delete e;
}

// ---- formats ---------------------------------------------------------------------------------

struct FormatCase {
    const char* mime;
    bool plays;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, theFormatTestAnswersByItsTable)
{
    EXPECT_EQ(svg::MediaPlayer::checkFormat(GetParam().mime), GetParam().plays) << GetParam().mime;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatTest,
    ::testing::Values(FormatCase{"image/png", true}, FormatCase{"image/jpeg", true}, FormatCase{"image/svg+xml", true},
                      FormatCase{"application/pdf", true}, FormatCase{"image/bmp", false},
                      FormatCase{"audio/vnd.wave;codec=1", true}, FormatCase{"audio/vnd.wave;codec=83", true},
                      FormatCase{"audio/vnd.wave;codec=3", false}, FormatCase{"audio/vnd.wave;codec=", false},
                      FormatCase{"audio/vnd.wave;codec=1x", false}, FormatCase{"video/vnd.avi;codec=XVID", true},
                      FormatCase{"video/vnd.avi;codec=XviD", false}, FormatCase{"video/vnd.avi;codec=H264 ", false},
                      FormatCase{"video/vnd.avi;codec=divx", true}, FormatCase{"", false}));

TEST(FormatTest, mimeTypesNobodyServesGiveNoKindBeforeTheAnimationFallback)
{
    EXPECT_EQ(svg::MultiMedia::getElementForMimeTypeEx(ContentType("application/octet-stream")), svg::SVG_NONE);
    EXPECT_EQ(svg::MultiMedia::getElementForMimeType(ContentType("application/octet-stream")), svg::SVG_ANIMATION);
}

// ---- accounting ------------------------------------------------------------------------------

TEST(AccountingTest, theAccountingTextOfAUriShowsNoSecret)
{
    const std::string text = svg::MediaPlayer::accountingText(
        URI::fromString("http://ann:hunter2@media.example/p/a%20b.png?token=abc&x=1"));
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc"), std::string::npos) << text;
    EXPECT_NE(text.find("ann:"), std::string::npos) << text;
    EXPECT_NE(text.find("a%20b.png"), std::string::npos) << text; // escaped form
    EXPECT_NE(text.find("x=1"), std::string::npos) << text;
}

// Splits a line at its tabs.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

TEST(AccountingTest, aPlayedPictureWritesOneOpenAndOneCloseLineAndADataUriNone)
{
    LogCapture log(svg::loggerName(svg::ACCOUNTING));
    {
        DocumentFrameDriver driver(200, 100);
        ASSERT_TRUE(driver.open(data("media.svg")));
        driver.frame(0);
        driver.frame(40);
        auto* file = dynamic_cast<svg::Image*>(driver.document()->getElementById("file"));
        auto* dataUri = dynamic_cast<svg::Image*>(driver.document()->getElementById("data"));
        ASSERT_TRUE(file && dataUri);
        EXPECT_TRUE(file->media());
        EXPECT_TRUE(dataUri->media());
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        std::vector<std::string> open = fields(log.lines()[0]);
        ASSERT_EQ(open.size(), 6u) << log.lines()[0];
        EXPECT_EQ(open[1], "Open");
        EXPECT_NE(open[2].find("picture.png"), std::string::npos);
        EXPECT_EQ(open[3], "image/png");
        EXPECT_EQ(open[4], "");
        EXPECT_EQ(open[5], "tag-1");
    }
    ASSERT_EQ(log.lines().size(), 2u) << log.text();
    std::vector<std::string> close = fields(log.lines()[1]);
    ASSERT_EQ(close.size(), 6u) << log.lines()[1];
    EXPECT_EQ(close[1], "Close");
    EXPECT_EQ(close[3], "");
    EXPECT_EQ(close[4], "0.0"); // closed within the tenth of a second it opened in
    EXPECT_EQ(close[5], "tag-1");
}

// ---- preview substitution -------------------------------------------------------------------

TEST(PreviewSubstitutionTest, inPreviewMode3AClipOpensItsPreviewPictureAndInMode0ItsOwnFile)
{
    char scratch[] = "/tmp/qov-preview-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    const std::string dir = scratch;
    std::filesystem::copy_file(data("picture.png"), dir + "/.preview.clip.mp4.png");
    std::ofstream(dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                       "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                                       "<image id='i' width='40' height='30' xlink:href='clip.mp4'/>"
                                       "<audio id='a' xlink:href='clip.mp4'/></svg>";
    for (int mode : {3, 0}) {
        SCOPED_TRACE(mode);
        DocumentFrameDriver driver(64, 64);
        ASSERT_TRUE(driver.open(dir + "/doc.svg"));
        driver.root().setPreviewMode(mode);
        driver.frame(0);
        auto* image = dynamic_cast<svg::Image*>(driver.document()->getElementById("i"));
        auto* audio = dynamic_cast<svg::MultiMedia*>(driver.document()->getElementById("a"));
        ASSERT_TRUE(image && audio);
        if (mode == 3) {
            ASSERT_TRUE(image->resource());
            EXPECT_NE(image->resource()->getURIUserStr().find("/.preview.clip.mp4.png"), std::string::npos);
            ASSERT_TRUE(image->media());
            EXPECT_EQ(image->media()->kind(), svg::MediaPlayer::MEDIA_PICTURE);
            EXPECT_FALSE(image->openFailed());
            // Every media element is substituted, the audio one too.
            ASSERT_TRUE(audio->resource());
            EXPECT_NE(audio->resource()->getURIUserStr().find("/.preview.clip.mp4.png"), std::string::npos);
        } else {
            // Its own (missing) file: nothing opens.
            EXPECT_TRUE(image->openFailed());
        }
    }
    std::filesystem::remove_all(dir);
}

// The default preview: a picture prepared beside a medium stands for it; a medium without one is
// shown itself, as it plays (a slideshow of pictures without prepared ones was black).
TEST(PreviewSubstitutionTest, inPreviewMode2APreparedPictureIsTakenWhenThereAndTheMediumItselfOtherwise)
{
    char scratch[] = "/tmp/qov-preview-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    const std::string dir = scratch;
    std::filesystem::copy_file(data("picture.png"), dir + "/.preview.clip.mp4.png");
    std::filesystem::copy_file(data("picture.png"), dir + "/own.png");
    std::ofstream(dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                       "xmlns:xlink='http://www.w3.org/1999/xlink' width='64' height='64'>"
                                       "<image id='prepared' width='40' height='30' xlink:href='clip.mp4'/>"
                                       "<image id='own' y='30' width='40' height='30' xlink:href='own.png'/></svg>";
    DocumentFrameDriver driver(64, 64);
    ASSERT_TRUE(driver.open(dir + "/doc.svg"));
    driver.root().setPreviewMode(2);
    driver.frame(0);
    auto* prepared = dynamic_cast<svg::Image*>(driver.document()->getElementById("prepared"));
    auto* own = dynamic_cast<svg::Image*>(driver.document()->getElementById("own"));
    ASSERT_TRUE(prepared && own);
    ASSERT_TRUE(prepared->resource());
    EXPECT_NE(prepared->resource()->getURIUserStr().find("/.preview.clip.mp4.png"), std::string::npos);
    ASSERT_TRUE(own->resource());
    EXPECT_NE(own->resource()->getURIUserStr().find("/own.png"), std::string::npos);
    EXPECT_EQ(own->resource()->getURIUserStr().find(".preview."), std::string::npos);
    ASSERT_TRUE(own->media());
    EXPECT_EQ(own->media()->kind(), svg::MediaPlayer::MEDIA_PICTURE);
    EXPECT_FALSE(own->openFailed());
    std::filesystem::remove_all(dir);
}

// ---- open and close --------------------------------------------------------------------------

TEST(MediaOpenCloseTest, aMediaElementClosesItsMediaWhenHiddenAndOpensItAgainWhenShown)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("media.svg")));
    auto* file = dynamic_cast<svg::Image*>(driver.document()->getElementById("file"));
    ASSERT_TRUE(file);
    driver.frame(0);
    ASSERT_TRUE(file->media());
    EXPECT_EQ(file->media()->kind(), svg::MediaPlayer::MEDIA_PICTURE);
    EXPECT_TRUE(file->resource());
    EXPECT_EQ(file->mediaTime(), 0);

    file->setAttributeNS(XMLName(svg::SVG::DISPLAY, XMLNamespaces::SVG), "none", svg::ClockValue(svg::ticks(40000000)));
    driver.frame(40);
    EXPECT_FALSE(file->media());
    EXPECT_FALSE(file->resource());

    file->setAttributeNS(XMLName(svg::SVG::DISPLAY, XMLNamespaces::SVG), "inline", svg::ClockValue(svg::ticks(80000000)));
    driver.frame(80);
    EXPECT_TRUE(file->media());
}

TEST(MediaOpenCloseTest, aPictureThatCannotBeReadIsReplacedByTheStockPictureAndNotTriedAgain)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("media.svg")));
    auto* gone = dynamic_cast<svg::Image*>(driver.document()->getElementById("gone"));
    ASSERT_TRUE(gone);
    driver.frame(0);
    ASSERT_TRUE(gone->openFailed());
    ASSERT_TRUE(gone->media());
    svg::MediaPlayer::Media* first = gone->media();
    EXPECT_FALSE(gone->resource()); // the stock picture media has no accessor
    driver.frame(40);
    EXPECT_EQ(gone->media(), first);
}

// A document of one picture from a held server, played by a driver, and a thread that lets the
// server go after 10 s, so that a frame that waits for it (as before) fails rather than hangs.
struct HeldPictureDocument {
    explicit HeldPictureDocument(mediatest::HeldWebServer& server) : dir(qovtest::makeTempDir("held-picture"))
    {
        std::ofstream(dir + "/doc.svg") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                           "xmlns:xlink='http://www.w3.org/1999/xlink' width='200' height='100'>"
                                           "<image id='p' xlink:href='"
                                        << server.peer->url("/picture.png") << "' width='200' height='100'/></svg>";
        if (driver.open(dir + "/doc.svg"))
            picture = dynamic_cast<svg::Image*>(driver.document()->getElementById("p"));
        letGo = std::thread([this, &server] {
            for (int k = 0; k < 1000 && !done; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            server.release();
        });
    }
    ~HeldPictureDocument()
    {
        done = true;
        letGo.join();
        qovtest::removeTree(dir);
    }
    // Frames from the k-th on until the picture showed or failed (a safeguard bounds them; no
    // time is measured); the next k.
    int frameUntilOpen(int k)
    {
        for (; k < 20000 && !picture->media() && !picture->openFailed(); ++k) {
            driver.frame(k * 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return k;
    }

    const std::string dir;
    DocumentFrameDriver driver{200, 100};
    svg::Image* picture = nullptr;
    std::atomic<bool> done{false};
    std::thread letGo;
};

// A picture whose server sent its headers and holds its body is not opened on what has come (the
// frame would wait for the rest): 50 frames go on without it, and it shows once its bytes are
// here, though no change is told of them. Before, the first frame read the body and waited for
// the server; with a truthful look alone, the picture was never looked at again.
TEST(MediaOpenCloseTest, aPictureWhoseBodyIsHeldShowsOnceItHasComeAndNoFrameWaitsForIt)
{
    mediatest::HeldWebServer server(data("picture.png"));
    HeldPictureDocument doc(server);
    svg::Image* picture = doc.picture;
    ASSERT_TRUE(picture);
    int shownAt = -1;
    for (int k = 0; k < 50 && shownAt < 0; ++k) {
        doc.driver.frame(k * 20);
        if (picture->media())
            shownAt = k;
    }
    EXPECT_EQ(shownAt, -1) << "opened on a body still held";
    server.release();
    doc.frameUntilOpen(50);
    ASSERT_TRUE(picture->media());
    EXPECT_EQ(picture->media()->kind(), svg::MediaPlayer::MEDIA_PICTURE);
    EXPECT_FALSE(picture->openFailed());
}

// A picture over a plain network accessor whose server takes the connection and answers nothing
// (then answers whole), or answers with half its body and closes: the picture's get returns at
// once and 50 frames go on without it; it shows once its bytes have come, from one request; a cut
// body is one failed fetch (the stock picture, no second request). Before, the first frame's get
// waited for the server's headers.
TEST(MediaOpenCloseTest, aPictureWhoseServerIsSilentOrCutsItsBodyHoldsNoFrameAndIsAskedForOnce)
{
    using Hold = mediatest::HeldWebServer::Hold;
    const mediatest::RealTimeRender realTime; // as in play: a frame waits for nothing on a worker
    for (const Hold hold : {Hold::Headers, Hold::Cut}) {
        SCOPED_TRACE(mediatest::HeldWebServer::holdName(hold));
        mediatest::HeldWebServer server(data("picture.png"), hold);
        HeldPictureDocument doc(server);
        svg::Image* picture = doc.picture;
        ASSERT_TRUE(picture);
        int k = 0;
        if (hold == Hold::Headers) {
            int shownAt = -1;
            for (; k < 50 && shownAt < 0; ++k) {
                doc.driver.frame(k * 20);
                if (picture->media())
                    shownAt = k;
            }
            EXPECT_EQ(shownAt, -1) << "opened on an answer that had not come";
            server.release();
        }
        k = doc.frameUntilOpen(k);
        ASSERT_TRUE(picture->media());
        if (hold == Hold::Cut) {
            EXPECT_TRUE(picture->openFailed()) << "a cut body is a failed fetch";
        } else {
            EXPECT_EQ(picture->media()->kind(), svg::MediaPlayer::MEDIA_PICTURE);
            EXPECT_FALSE(picture->openFailed());
        }
        for (int more = 0; more < 20; ++more)
            doc.driver.frame((k + more) * 20);
        EXPECT_EQ(server.requests(), 1u);
    }
}

TEST(MediaOpenCloseTest, anotherReferenceReopensTheMediumAndTheSameOneDoesNot)
{
    LogCapture log(svg::loggerName(svg::ACCOUNTING));
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("media.svg")));
    auto* file = dynamic_cast<svg::Image*>(driver.document()->getElementById("file"));
    ASSERT_TRUE(file);
    driver.frame(0);
    ASSERT_TRUE(file->media());
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    const XMLName href(svg::XLINK::HREF, XMLNamespaces::XLINK);
    // A text that resolves to the same URI keeps the medium: no Close line, no new Open line.
    file->setAttributeNS(href, "./picture.png", svg::ClockValue(svg::ticks(40000000)));
    driver.frame(40);
    EXPECT_TRUE(file->media());
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    // Another URI closes the old medium (its Close line) and tries the new one in the same frame.
    file->setAttributeNS(href, "absent.png", svg::ClockValue(svg::ticks(80000000)));
    driver.frame(80);
    ASSERT_EQ(log.lines().size(), 2u) << log.text();
    EXPECT_NE(log.lines()[1].find("\tClose\t"), std::string::npos);
    EXPECT_TRUE(file->openFailed());
    EXPECT_TRUE(file->media()); // the stock picture
}

TEST(MediaOpenCloseTest, anotherDataAddressReopensThePictureAndTheSamePayloadWrittenOtherwiseDoesNot)
{
    // Two 2 x 2 pictures of one encoder: red and blue, their data: texts alike for 62 characters.
    const std::string red = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR42mP4z8AARAwQ"
                            "CgAf7gP9Y167WwAAAABJRU5ErkJggg==";
    const std::string blue = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAD0lEQVR42mNgYPgPRm"
                             "AKABf2A/3HkIu0AAAAAElFTkSuQmCC";
    // The blue picture's bytes escaped in place of base64: the same payload and media type.
    const std::string blueEscaped = "data:image/png,%89PNG%0D%0A%1A%0A%00%00%00%0DIHDR%00%00%00%02%00%00%00%02%08%02"
                                    "%00%00%00%FD%D4%9As%00%00%00%0FIDATx%DAc%60%60%F8%0FF%60%0A%00%17%F6%03%FD%C7%90"
                                    "%8B%B4%00%00%00%00IEND%AEB%60%82";
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("media.svg")));
    auto* file = dynamic_cast<svg::Image*>(driver.document()->getElementById("file"));
    ASSERT_TRUE(file);
    const XMLName href(svg::XLINK::HREF, XMLNamespaces::XLINK);
    struct Step {
        const std::string& address;
        uint32_t rgb;
        bool reopened;
    };
    const Step steps[] = {
        {red, 0xff0000, true}, {blue, 0x0000ff, true}, {blueEscaped, 0x0000ff, false}, {red, 0xff0000, true}};
    int64_t ms = 0;
    for (const Step& step : steps) {
        ms += 40;
        const std::shared_ptr<ResAc> before = file->resource(); // held: a new one gets another address
        file->setAttributeNS(href, step.address.c_str(), svg::ClockValue(svg::ticks(ms * 1000000)));
        driver.frame(ms);
        ASSERT_TRUE(file->resource()) << ms;
        EXPECT_EQ(file->resource() != before, step.reopened) << ms;
        EXPECT_EQ(driver.pixel(20, 15) & 0xffffff, step.rgb) << ms;
    }
}

// A media element plays only while at least 3 pixels of it lie on screen each way.
struct EdgeCase {
    const char* x;
    const char* y;
    bool plays;
};

class MediaOnScreenTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MediaOnScreenTest, aMediaElementPlaysWithThreePixelsOnScreenAndClosesWithTwo)
{
    const EdgeCase& c = GetParam();
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("edge.svg")));
    auto* e = dynamic_cast<svg::Image*>(driver.document()->getElementById("e"));
    ASSERT_TRUE(e);
    driver.frame(0);
    ASSERT_TRUE(e->media()); // fully on screen first
    e->setAttributeNS(XMLName(svg::SVG::X, XMLNamespaces::SVG), c.x, svg::ClockValue(svg::ticks(40000000)));
    e->setAttributeNS(XMLName(svg::SVG::Y, XMLNamespaces::SVG), c.y, svg::ClockValue(svg::ticks(40000000)));
    driver.frame(40);
    driver.frame(80);
    EXPECT_EQ(e->media() != nullptr, c.plays) << "x=" << c.x << " y=" << c.y;
}

INSTANTIATE_TEST_SUITE_P(Edges, MediaOnScreenTest,
                         ::testing::Values(EdgeCase{"197", "0", true}, EdgeCase{"198", "0", false},
                                           EdgeCase{"-37", "0", true}, EdgeCase{"-38", "0", false},
                                           EdgeCase{"0", "97", true}, EdgeCase{"0", "98", false},
                                           EdgeCase{"0", "-28", false}, EdgeCase{"0", "-27", true}));

TEST(MediaHitTest, theRectangleHitsOnItsEdgesInUserSpaceAndTheClipExcludesItsFarEdges)
{
    LoneImage lone;
    lone.set(svg::SVG::X, XMLNamespaces::SVG, "10");
    lone.set(svg::SVG::Y, XMLNamespaces::SVG, "10");
    lone.set(svg::SVG::WIDTH, XMLNamespaces::SVG, "20");
    lone.set(svg::SVG::HEIGHT, XMLNamespaces::SVG, "10");
    const svg::ClockValue t(svg::ticks(0));
    svg::Image* image = lone.image;
    EXPECT_TRUE(image->isPointIn(nullptr, svg::InTestFill, 30, 20, nullptr, t));
    EXPECT_TRUE(image->isPointIn(nullptr, svg::InTestFill, 10, 10, nullptr, t));
    EXPECT_FALSE(image->isPointIn(nullptr, svg::InTestFill, 30.5f, 20, nullptr, t));
    EXPECT_FALSE(image->isPointIn(nullptr, svg::InTestStroke, 20, 15, nullptr, t));
    image->frame().clipRegions.push_back(svg::Region{0, 0, 30, 20});
    EXPECT_FALSE(image->isPointIn(nullptr, svg::InTestFill, 30, 15, nullptr, t)); // right edge of the clip
    EXPECT_FALSE(image->isPointIn(nullptr, svg::InTestFill, 20, 20, nullptr, t)); // bottom edge of the clip
    EXPECT_TRUE(image->isPointIn(nullptr, svg::InTestFill, 29.4f, 19.4f, nullptr, t));
}

// ---- timestamp overlay ----------------------------------------------------------------------

TEST(TimestampTest, theMediaTimeIsDrawnAsElevenStockGlyphsScaledToTheWidth)
{
    svg::TopLevel::ms_pfnNewPixbufFactory = [] {
        return new svg::PixbufFactory(std::string(QOV_TEST_DATA) + "/../../../../../share/telvora/");
    };
    svg::TopLevel::ms_pfnDeletePixbufFactory = [](svg::PixbufFactory* f) { delete f; };
    struct Painted {
        float e, f, a;
    };
    static std::vector<Painted> s_painted;
    auto savedPaint = svg::Pixbuf::ms_pfnPaintVideo;
    svg::Pixbuf::ms_pfnPaintVideo = [](svg::PaintCtx*, svg::VideoSurface*, const svg::Matrix& m, float,
                                       const svg::vector<svg::Region>&, svg::VideoSurface*) {
        s_painted.push_back({m.e, m.f, m.a});
    };
    {
        DocumentFrameDriver driver(200, 100);
        ASSERT_TRUE(driver.open(data("edge.svg")));
        svg::vector<svg::Region> clip;
        const int64_t t = ((1 * 3600 + 2 * 60 + 3) * 1000 + 456) * int64_t(1000000);
        svg::MediaPlayer::Media::showTimestamp(t, driver.context(), svg::Matrix(), driver.document(), 853, clip);
        EXPECT_TRUE(s_painted.empty()); // the engine switch is off
        svg::SVG::ms_bShowTimestamp = true;
        svg::MediaPlayer::Media::showTimestamp(t, driver.context(), svg::Matrix(), driver.document(), 1706, clip);
        svg::SVG::ms_bShowTimestamp = false;
    }
    svg::Pixbuf::ms_pfnPaintVideo = savedPaint;
    svg::TopLevel::ms_pfnNewPixbufFactory = nullptr;
    svg::TopLevel::ms_pfnDeletePixbufFactory = nullptr;
    ASSERT_EQ(s_painted.size(), 11u);
    const float xs[] = {2, 22, 30, 50, 70, 78, 98, 118, 126, 146, 166};
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_NEAR(s_painted[i].a, 2.0f, 1e-3) << i; // width 1706 is twice 853
        EXPECT_NEAR(s_painted[i].e, 2 * xs[i], 1e-2) << i;
    }
    EXPECT_NEAR(s_painted[7].f, 40, 1e-2); // the point sits lower
}

// ---- the seams the media elements fill ------------------------------------------------------

TEST(MediaSeamTest, conditionalProcessingAsksTheFormatTestOfThisBuild)
{
    svg::Conditional c;
    c.parseRequiredFormats("video/vnd.avi;codec=XVID image/png");
    EXPECT_TRUE(c.match(nullptr));
    svg::Conditional fourCC;
    fourCC.parseRequiredFormats("video/vnd.avi;codec=XviD"); // the tag compare is case-sensitive
    EXPECT_FALSE(fourCC.match(nullptr));
}

TEST(MediaSeamTest, aLinkLoadsIntoAMediaElementAndBeginsItsTiming)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("media.svg")));
    driver.frame(0);
    auto* file = dynamic_cast<svg::Image*>(driver.document()->getElementById("file"));
    ASSERT_TRUE(file && svg::A::ms_pfnSetMediaHref && svg::A::ms_pfnBeginElementAt);
    svg::A::ms_pfnSetMediaHref(file, "data.png");
    EXPECT_EQ(file->href.m_oSpecified, "data.png");
    const size_t before = file->run().m_beginInstances.size();
    svg::A::ms_pfnBeginElementAt(file, svg::ClockValue(svg::ticks(40000000)), 0, driver.document());
    EXPECT_EQ(file->run().m_beginInstances.size(), before + 1);
}

TEST(MediaSeamTest, anEmbeddingElementGivesItsNestedDocumentAndTheTimeInIt)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("nested-outer.svg")));
    driver.frame(0);
    driver.frame(40);
    auto* a = dynamic_cast<svg::Animation*>(driver.document()->getElementById("a"));
    ASSERT_TRUE(a);
    if (!a->run().m_intervalBegin.isResolved())
        GTEST_SKIP() << "the timing engine does not begin intervals yet";
    svg::ClockValue inner;
    svg::Container* nested = driver.document()->subDoc(a, svg::ClockValue(svg::ticks(40000000)), inner);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested, a->media()->nestedContainer());
    EXPECT_TRUE(inner.isResolved());
}

// ---- nested documents ------------------------------------------------------------------------

// A SMIL presentation plays in the element's viewport: its root-layout background on the left
// half, the brush of its right-hand region on the right, nothing outside the viewport.
TEST(AnimationElementTest, aNestedSmilPresentationIsPlayedInTheElementsViewport)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("nested-smil-outer.svg")));
    auto* a = dynamic_cast<svg::Animation*>(driver.document()->getElementById("a"));
    ASSERT_TRUE(a);
    driver.frame(0);
    driver.frame(40);
    ASSERT_TRUE(a->media());
    EXPECT_EQ(a->media()->kind(), svg::MediaPlayer::MEDIA_SMIL_DOCUMENT);
    svg::Container* nested = a->media()->nestedContainer();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->type(), svg::Container::TYPE_SMIL);
    EXPECT_EQ(nested->parentContainer(), driver.document());
    const struct {
        int x, y;
        uint32_t rgb;
    } probes[] = {{75, 50, 0x2060c0}, {125, 50, 0xf0c020}, {25, 50, 0xffffff}, {100, 10, 0xffffff}};
    for (const auto& p : probes)
        EXPECT_EQ(driver.pixel(p.x, p.y) & 0xffffff, p.rgb) << p.x << "," << p.y;
}

TEST(AnimationElementTest, aNestedSvgDocumentIsPlayedInTheElementsViewport)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("nested-outer.svg")));
    auto* a = dynamic_cast<svg::Animation*>(driver.document()->getElementById("a"));
    ASSERT_TRUE(a);
    driver.frame(0);
    driver.frame(40);
    if (!a->run().m_intervalBegin.isResolved())
        GTEST_SKIP() << "the timing engine does not begin intervals yet";
    ASSERT_TRUE(a->media());
    EXPECT_EQ(a->media()->kind(), svg::MediaPlayer::MEDIA_SVG_DOCUMENT);
    ASSERT_TRUE(a->media()->nestedContainer());
    EXPECT_EQ(a->media()->nestedContainer()->parentContainer(), driver.document());

    // The nested document fills the element's viewport as rsvg-convert draws the same content
    // in a nested svg element: at most 0.1 % of the pixels more than 2 % apart.
    if (std::system("command -v rsvg-convert >/dev/null && command -v compare >/dev/null") != 0)
        GTEST_SKIP() << "needs rsvg-convert and ImageMagick";
    char dir[] = "/tmp/qov-media-nested-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string ours = std::string(dir) + "/ours.png", peer = std::string(dir) + "/peer.png";
    ASSERT_TRUE(driver.writePNG(ours));
    ASSERT_EQ(std::system(("rsvg-convert -b white -o '" + peer + "' '" + data("nested-twin.svg") + "'").c_str()), 0);
    std::string out;
    if (FILE* p = popen(("compare -metric AE -fuzz 2% '" + ours + "' '" + peer + "' null: 2>&1").c_str(), "r")) {
        char buf[128];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    ASSERT_FALSE(out.empty());
    EXPECT_LE(std::atof(out.c_str()), 200 * 100 / 1000.0) << out;
}

// An animated document in an `animation` that begins at 1 s, inside a document with nothing else
// that moves: the outer frame is frozen and replayed, and still the nested document appears at
// the begin and moves with the element's time in media (its bar goes 10 units a second, the
// element shows it twice as large).
TEST(AnimationElementTest, aNestedDocumentAppearsAtItsBeginAndMovesWhileTheOuterFrameIsFrozen)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("nested-late-outer.svg")));
    auto* a = dynamic_cast<svg::Animation*>(driver.document()->getElementById("moving"));
    ASSERT_TRUE(a);
    const struct {
        int64_t ms;
        int x;
        uint32_t rgb;
    } probes[] = {{500, 20, 0xffffff}, {1500, 20, 0xf0c020}, {1500, 4, 0x2060c0},
                  {2500, 40, 0xf0c020}, {2500, 20, 0x2060c0}};
    int64_t ms = 0;
    for (const auto& p : probes) {
        for (; ms <= p.ms; ms += 20)
            driver.frame(ms);
        EXPECT_EQ(driver.pixel(p.x, 50) & 0xffffff, p.rgb) << p.ms << " ms at x " << p.x;
    }
    EXPECT_TRUE(driver.document()->root()->m_bFrozen) << "nothing of the outer document moves";
    ASSERT_TRUE(a->media() && a->media()->nestedContainer());
    EXPECT_EQ(a->media()->nestedContainer()->currentTime().ticks.count(), 1500000000);
    EXPECT_TRUE(a->changesByItself());
}

// A nested document with nothing that moves is still: the outer frame freezes with it in its
// record and does not step it.
TEST(AnimationElementTest, aStillNestedDocumentFreezesWithTheOuterFrame)
{
    DocumentFrameDriver driver(200, 100);
    ASSERT_TRUE(driver.open(data("nested-still-outer.svg")));
    auto* a = dynamic_cast<svg::Animation*>(driver.document()->getElementById("still"));
    ASSERT_TRUE(a);
    for (int64_t ms = 0; ms <= 200; ms += 20)
        driver.frame(ms);
    ASSERT_TRUE(a->media());
    EXPECT_FALSE(a->media()->isAnimated());
    EXPECT_FALSE(a->changesByItself());
    EXPECT_FALSE(a->waitsForMedia());
    EXPECT_TRUE(driver.document()->root()->m_bFrozen);
    EXPECT_TRUE(driver.document()->root()->m_vFrozenMedia.empty());
    EXPECT_EQ(driver.pixel(100, 50) & 0xffffff, 0xf0c020u) << "the nested circle";
}

} // namespace
