/*
 * Checks which kind of media Animation::mediaFactory makes from a resource's content type, and
 * when setsThawMark answers true. The factories for audio, video and nested documents are static
 * function pointers, which the fixture replaces with stubs for each test and clears afterwards.
 * The stubs return a FakeMedia of the matching kind and note in the shared Asked record what they
 * were called with. Nothing is read, decoded or drawn: accessor and container are stubs that carry
 * little more than a type and an address.
 */
#include "device/svglib/smil/Animation.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/BitmapMedia.h"
#include "device/svglib/graphics/Image.h"
#include "utils/URI.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Holds an accessor type and a URI and has no content: read gives 0 bytes and eof is true from the
// start. A result in these tests therefore comes from the type, the name and the content type,
// never from the bytes.
class UriAccessor : public ResAc {
public:
    UriAccessor(ResAcType type, const std::string& uri) : ResAc(nullptr, type, URI::fromString(uri), URI(), 0) {}
    size_t read(void*, size_t, bool) override { return 0; }
    void close() override {}
    int64_t seek(int64_t, Seek) override { return 0; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return true; }
};

// Fills in the functions a container must have with empty bodies, so that a test can create one of
// a chosen type. That type is what tells svgDoc and smilDoc apart.
class EmptyContainer : public svg::Container {
public:
    EmptyContainer(svg::TopLevel* root, Type type) : Container(type, root, nullptr, nullptr) {}
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    void animateAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, svg::Container*,
                   float, svg::SoundAlign) override
    {
    }
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    // Passes the caller's default size straight back, since there is no root element to suggest
    // one.
    void getSuggestedViewPortSize(float& w, float& h, float dw, float dh, bool) override
    {
        w = dw;
        h = dh;
    }
    bool hasRootElement() override { return false; }
    void clearAllCache(svg::PaintCtx*) override {}
};

// Media with a kind and a dynamic flag picked by the test. The flag is false unless given, so the
// media made by the factory stubs are static.
class FakeMedia : public svg::MediaPlayer::Media {
public:
    FakeMedia(int32_t kind, bool dynamic = false) : Media(kind, nullptr), m_bDynamic(dynamic) {}
    void renderAt(const svg::ClockValue&, svg::PaintCtx*, const svg::Matrix&, const svg::Matrix&, float,
                  const svg::vector<svg::Region>&, svg::Container*, float, svg::SoundAlign) override
    {
    }
    bool isDynamic() const override { return m_bDynamic; }

private:
    bool m_bDynamic;
};

// What the factory seams were asked.
struct Asked {
    // A single record for the whole process. The stubs are lambdas turned into plain function
    // pointers, so they cannot capture the fixture and need a place they can reach without it.
    static Asked& get()
    {
        static Asked a;
        return a;
    }
    int audio = 0, video = 0, documents = 0;
    bool smil = false, shareRoot = false;
    // A copy of the latest video request, so the test can look at it after the factory call has
    // returned.
    svg::VideoMediaRequest video0;
};

class AnimationMediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record lives on between tests, so the counts and flags are cleared before each one.
        Asked::get() = Asked();
        svg::Audio::ms_pfnAudioMediaFactory = [](const svg::AudioMediaRequest&) -> svg::MediaPlayer::Media* {
            ++Asked::get().audio;
            // The stubs hand out a new object by raw pointer, and the test that called
            // mediaFactory takes ownership of it with a unique_ptr.
            return new FakeMedia(svg::MediaPlayer::MEDIA_AUDIO);
        };
        svg::Video::ms_pfnVideoMediaFactory = [](const svg::VideoMediaRequest& r) -> svg::MediaPlayer::Media* {
            ++Asked::get().video;
            Asked::get().video0 = r;
            return new FakeMedia(svg::MediaPlayer::MEDIA_VIDEO);
        };
        // One stub serves both document types: the smil argument decides the kind of the media it
        // returns, so a wrong flag shows up as a wrong kind.
        svg::Image::ms_pfnOpenNestedDocument = [](svg::Container*, svg::Element*, bool smil, bool shareRoot,
                                                  const std::shared_ptr<ResAc>&,
                                                  const ContentType&) -> svg::MediaPlayer::Media* {
            ++Asked::get().documents;
            Asked::get().smil = smil;
            Asked::get().shareRoot = shareRoot;
            return new FakeMedia(smil ? svg::MediaPlayer::MEDIA_SMIL_DOCUMENT : svg::MediaPlayer::MEDIA_SVG_DOCUMENT);
        };
    }
    // Sets the pointers back to null, so no stub stays installed after the test.
    void TearDown() override
    {
        svg::Audio::ms_pfnAudioMediaFactory = nullptr;
        svg::Video::ms_pfnVideoMediaFactory = nullptr;
        svg::Image::ms_pfnOpenNestedDocument = nullptr;
    }
    // The order of these members matters. The root takes the address of the lock and the
    // containers take the address of the root, so each is built after what it points to and
    // destroyed before it.
    svg::RenderLock lock;
    svg::TopLevel root{&lock};
    EmptyContainer svgDoc{&root, svg::Container::TYPE_DOCUMENT};
    EmptyContainer smilDoc{&root, svg::Container::TYPE_SMIL};
};

// One resource and what it should play as. The kind is compared as a number with the one the media
// reports.
struct PlayCase {
    const char* uri;
    ResAc::ResAcType accessor;
    const char* type;
    int kind; // -1: nothing
    // Whether the factory should ask for a freeze when the duration is left open. With a given
    // duration the expected answer is false for all rows.
    bool freezeWithoutDur;
};

class AnimationPlayTest : public AnimationMediaTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(AnimationPlayTest, aResourcePlaysAsTheMediaOfItsType)
{
    const PlayCase& c = GetParam();
    auto acc = std::make_shared<UriAccessor>(c.accessor, c.uri);
    svg::MultiMedia::MediaSettings settings;
    // Runs each row with an open and with a given duration, because the freeze answer depends on
    // both that and the content. For image/png it is true in the first pass and false in the
    // second.
    for (bool durationOpen : {true, false}) {
        // Starts as true, so a factory that left the argument untouched would fail wherever false
        // is expected.
        bool freeze = true;
        std::unique_ptr<svg::MediaPlayer::Media> media(svg::Animation::mediaFactory(
            nullptr, &svgDoc, settings, durationOpen, acc, ContentType(c.type), false, freeze));
        // No media counts as kind -1, which lets the text/html row use the same comparison as the
        // others.
        EXPECT_EQ(media ? media->kind() : -1, c.kind) << c.uri << " " << c.type;
        EXPECT_EQ(freeze, durationOpen && c.freezeWithoutDur) << c.uri;
    }
    if (c.kind == svg::MediaPlayer::MEDIA_SVG_DOCUMENT || c.kind == svg::MediaPlayer::MEDIA_SMIL_DOCUMENT) {
        EXPECT_TRUE(Asked::get().shareRoot) << "a nested document shares the runtime root";
    }
}

// The first two rows say text/plain but have a name ending in .svg, and must give the same kind
// from the network and from a file. The fourth row has no file extension at all, so its content
// type must be enough. An unknown application type still gives media of kind 3, while text/html
// gives none. The image and the pdf are the two rows that freeze when the duration is open.
INSTANTIATE_TEST_SUITE_P(
    Types, AnimationPlayTest,
    ::testing::Values(PlayCase{"http://w.example/show.svg", ResAc::TYPE_NET, "text/plain", 3, false},
                      PlayCase{"/srv/show.svg", ResAc::TYPE_FILE, "text/plain", 3, false},
                      PlayCase{"http://w.example/show.smil", ResAc::TYPE_NET, "application/smil", 4, false},
                      PlayCase{"http://w.example/show", ResAc::TYPE_NET, "application/smil+xml", 4, false},
                      PlayCase{"http://w.example/a.png", ResAc::TYPE_NET, "image/png", 0, true},
                      PlayCase{"http://w.example/a.pdf", ResAc::TYPE_NET, "application/pdf", 6, true},
                      PlayCase{"http://w.example/a.html", ResAc::TYPE_NET, "text/html", -1, false},
                      PlayCase{"http://w.example/a.mp3", ResAc::TYPE_NET, "audio/mpeg", 1, false},
                      PlayCase{"http://w.example/a.mp4", ResAc::TYPE_NET, "video/mp4", 2, false},
                      PlayCase{"http://w.example/a.x", ResAc::TYPE_NET, "application/x-unknown", 3, false}));

// Each text setting has a different value, so two fields swapped on the way into the request would
// be noticed.
TEST_F(AnimationMediaTest, videoContentGetsTheTextSettingsInTheVideoFactorysOrder)
{
    auto acc = std::make_shared<UriAccessor>(ResAc::TYPE_NET, "http://w.example/a.mp4");
    svg::MultiMedia::MediaSettings settings;
    settings.audioTrack = "en";
    settings.subtitleTrack = "de";
    settings.subtitleFormat = "vtt";
    settings.syncVariable = "lobby";
    settings.buffering = 2000000000;
    settings.bufferingGiven = true;
    bool freeze = false;
    std::unique_ptr<svg::MediaPlayer::Media> media(
        svg::Animation::mediaFactory(nullptr, &svgDoc, settings, true, acc, ContentType("video/mp4"), true, freeze));
    // Asserted before the request is read: without a call, video0 would still be the empty one
    // from SetUp.
    ASSERT_EQ(Asked::get().video, 1);
    const svg::VideoMediaRequest& r = Asked::get().video0;
    EXPECT_EQ(r.audioTrack, "en");
    EXPECT_EQ(r.subtitleTrack, "de");
    EXPECT_EQ(r.subtitleFormat, "vtt");
    EXPECT_EQ(r.syncVariable, "lobby");
    EXPECT_EQ(r.buffering, 2000000000);
    EXPECT_TRUE(r.flag);
}

// The inputs of setsThawMark and its expected answer: the container's type, where the resource
// comes from, and the kind and dynamic flag of the media.
struct ThawCase {
    bool smilContainer;
    ResAc::ResAcType accessor;
    int kind; // -1: no media
    bool dynamic;
    bool thaws;
};

class AnimationThawTest : public AnimationMediaTest, public ::testing::WithParamInterface<ThawCase> {};

TEST_P(AnimationThawTest, theThawMarkIsSetOnlyForStaticLocalContentInAnSVGDocument)
{
    const ThawCase& c = GetParam();
    // The URI is made to fit the accessor type, a data URI for TYPE_DATA and a file path for the
    // others.
    auto acc = std::make_shared<UriAccessor>(c.accessor, c.accessor == ResAc::TYPE_DATA ? "data:,x" : "/srv/a.svg");
    // Kind -1 passes a null media pointer, for which the answer must be false.
    std::unique_ptr<FakeMedia> media(c.kind < 0 ? nullptr : new FakeMedia(c.kind, c.dynamic));
    EXPECT_EQ(svg::Animation::setsThawMark(c.smilContainer ? &smilDoc : &svgDoc, acc, media.get()), c.thaws);
}

// The first three rows get the mark: static media of kind 3, 4 or 0 from a file or a data URI, in
// an SVG document. The rows after them change one condition each and lose it: a dynamic document,
// kind 2, a network or cached source, no media, a SMIL container. The last row is different: kind
// 1 gets the mark although it is dynamic, so the dynamic flag does not count for all kinds.
INSTANTIATE_TEST_SUITE_P(
    Conditions, AnimationThawTest,
    ::testing::Values(ThawCase{false, ResAc::TYPE_FILE, 3, false, true}, ThawCase{false, ResAc::TYPE_DATA, 4, false, true},
                      ThawCase{false, ResAc::TYPE_FILE, 0, false, true}, ThawCase{false, ResAc::TYPE_FILE, 3, true, false},
                      ThawCase{false, ResAc::TYPE_FILE, 2, false, false}, ThawCase{false, ResAc::TYPE_NET, 3, false, false},
                      ThawCase{false, ResAc::TYPE_CACHED, 0, false, false}, ThawCase{false, ResAc::TYPE_FILE, -1, false, false},
                      ThawCase{true, ResAc::TYPE_FILE, 3, false, false}, ThawCase{false, ResAc::TYPE_FILE, 1, true, true}));

// SetUp has installed the document stub, so it is taken out again first. The factory must then
// return null for an SVG type instead of calling through the null pointer.
TEST_F(AnimationMediaTest, withoutTheNestedDocumentSeamAnSVGResourcePlaysNothing)
{
    svg::Image::ms_pfnOpenNestedDocument = nullptr;
    auto acc = std::make_shared<UriAccessor>(ResAc::TYPE_FILE, "/srv/a.svg");
    // Starts as true and the duration is open, so the false expected at the end must have been
    // written by the factory even though it made no media.
    bool freeze = true;
    EXPECT_EQ(svg::Animation::mediaFactory(nullptr, &svgDoc, {}, true, acc, ContentType("image/svg+xml"), false,
                                           freeze),
              nullptr);
    EXPECT_FALSE(freeze);
}

} // namespace
