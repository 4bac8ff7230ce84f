/*
 * Checks the choices made before a medium is opened: which element kind serves a MIME type, what a
 * video request takes over from the media settings, and when a type is replaced by the one the URI
 * suggests. The MIME types are a table of cases run through MultiMedia::getElementForMimeType. The
 * retyping is tried with a stub accessor that has no content, so its kind and URI are all there is
 * to go by. No medium is opened or played.
 */
#include "device/svglib/media/MultiMedia.h"

#include "device/resac/ResAc.h"
#include "utils/URI.h"

#include <gtest/gtest.h>

namespace {

using svg::MultiMedia;

struct MimeCase {
    const char* mime;
    svg::SVGElement kind;
};

class MimeTableTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeTableTest, aMimeTypeIsServedByTheElementKindOfItsRow)
{
    // The rows have no names of their own, so the type is printed with a failure to show which one
    // it was.
    EXPECT_EQ(MultiMedia::getElementForMimeType(ContentType(GetParam().mime)), GetParam().kind) << GetParam().mime;
}

// Exact types go before the general XML rule: application/dash+xml is video and
// application/xhtml+xml a frame, while a/+xml, known by its suffix alone, is an animation.
// "Text/HTML; charset=UTF-8" shows that case and parameters don't count. Types that say nothing
// about the content, such as the empty one, text/plain and application/octet-stream, go to
// SVG_ANIMATION. GIF is served as video, unlike PNG and JPEG.
INSTANTIATE_TEST_SUITE_P(
    Rows, MimeTableTest,
    ::testing::Values(MimeCase{"text/html", svg::SVG_IFRAME}, MimeCase{"application/xhtml+xml", svg::SVG_IFRAME},
                      MimeCase{"Text/HTML; charset=UTF-8", svg::SVG_IFRAME}, MimeCase{"video/mp4", svg::SVG_VIDEO},
                      MimeCase{"image/gif", svg::SVG_VIDEO}, MimeCase{"application/vnd.ms-asf", svg::SVG_VIDEO},
                      MimeCase{"application/vnd.rn-realmedia", svg::SVG_VIDEO},
                      MimeCase{"application/mxf", svg::SVG_VIDEO}, MimeCase{"application/sdp", svg::SVG_VIDEO},
                      MimeCase{"application/vnd.ms-sstr+xml", svg::SVG_VIDEO},
                      MimeCase{"application/dash+xml", svg::SVG_VIDEO},
                      MimeCase{"application/vnd.apple.mpegurl", svg::SVG_VIDEO},
                      MimeCase{"application/x-mpegurl", svg::SVG_VIDEO}, MimeCase{"application/x-hls", svg::SVG_VIDEO},
                      MimeCase{"audio/mpeg", svg::SVG_AUDIO}, MimeCase{"application/x-icy", svg::SVG_AUDIO},
                      MimeCase{"text/xml", svg::SVG_ANIMATION}, MimeCase{"application/xml", svg::SVG_ANIMATION},
                      MimeCase{"image/svg+xml", svg::SVG_ANIMATION}, MimeCase{"a/+xml", svg::SVG_ANIMATION},
                      MimeCase{"text/calendar", svg::SVG_ANIMATION}, MimeCase{"application/smil", svg::SVG_ANIMATION},
                      MimeCase{"application/smil+xml", svg::SVG_ANIMATION}, MimeCase{"image/png", svg::SVG_IMAGE},
                      MimeCase{"image/jpeg", svg::SVG_IMAGE}, MimeCase{"application/pdf", svg::SVG_IMAGE},
                      MimeCase{"application/octet-stream", svg::SVG_ANIMATION},
                      MimeCase{"text/plain", svg::SVG_ANIMATION}, MimeCase{"", svg::SVG_ANIMATION}));

TEST(MultiMediaSettingsTest, theVideoRequestCarriesTheTextSettingsInTheFactorysOwnOrder)
{
    // Each text setting gets a different value, so that two fields swapped on their way into the
    // request show up.
    MultiMedia::MediaSettings s;
    s.audioTrack = "audio-2";
    s.subtitleTrack = "sub-1";
    s.subtitleFormat = "srt";
    s.syncVariable = "wall.sync";
    // A value without its "given" flag must not reach the request: these three seconds in
    // nanoseconds come out as 0, while the delay of -0.2 s below, whose flag is set, is passed on
    // with its sign.
    s.buffering = 3000000000;
    s.audioDelay = -200000000;
    s.audioDelayGiven = true; // buffering not given: 0
    s.streamingEngine = 2;
    const svg::VideoMediaRequest r = s.videoRequest(nullptr, nullptr, ContentType("video/mp4"), true);
    EXPECT_EQ(r.audioTrack, "audio-2");
    EXPECT_EQ(r.subtitleTrack, "sub-1");
    EXPECT_EQ(r.subtitleFormat, "srt") << "the subtitle format, not the sync variable, in its place";
    EXPECT_EQ(r.syncVariable, "wall.sync") << "the sync variable is passed, not left empty";
    EXPECT_EQ(r.buffering, 0);
    EXPECT_EQ(r.audioDelay, -200000000);
    EXPECT_EQ(r.streamingEngine, 2);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.type.mimeType(), "video/mp4");
    // Nothing here supplies a mask resource, so the request must not hold one.
    EXPECT_FALSE(r.maskResource);
}

// This rests on no factory being registered in the process when it runs. The result is then null,
// which callers have to expect.
TEST(MultiMediaSettingsTest, withoutAFactoryThereIsNoVideoOrAudioMedia)
{
    EXPECT_EQ(svg::Video::videoMediaFactory(svg::VideoMediaRequest()), nullptr);
    EXPECT_EQ(svg::Audio::audioMediaFactory(svg::AudioMediaRequest()), nullptr);
}

// An accessor that only carries its kind and URI.
class KindAccessor : public ResAc {
public:
    KindAccessor(ResAcType type, const char* uri) : ResAc(nullptr, type, URI::fromString(uri), URI(), 0) {}
    // Reading gives nothing and eof() is true from the start, so a type found for this accessor
    // can't come from its data.
    size_t read(void*, size_t, bool) override { return 0; }
    void close() override {}
    int64_t seek(int64_t, Seek) override { return 0; }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return true; }
};

TEST(MultiMediaRetypeTest, genericTextFromTheNetworkIsRetypedByTheURIButALocalFileKeepsItsType)
{
    // Both paths end in logo.png, so the two accessors differ for the retyping only in being
    // network or file.
    auto net = std::make_shared<KindAccessor>(ResAc::TYPE_NET, "http://media.example/pics/logo.png");
    auto file = std::make_shared<KindAccessor>(ResAc::TYPE_FILE, "/srv/pics/logo.png");
    // On the network, text/plain gives way to the URI's type even with the last argument false,
    // but text/html only with it true. A specific type such as image/jpeg is kept although the URI
    // suggests PNG, and for a local file even text/plain stays.
    EXPECT_EQ(MultiMedia::retypeFromUri(net, ContentType("text/plain"), false).mimeType(), "image/png");
    EXPECT_EQ(MultiMedia::retypeFromUri(net, ContentType("text/html"), true).mimeType(), "image/png");
    EXPECT_EQ(MultiMedia::retypeFromUri(net, ContentType("text/html"), false).mimeType(), "text/html");
    EXPECT_EQ(MultiMedia::retypeFromUri(net, ContentType("image/jpeg"), true).mimeType(), "image/jpeg");
    EXPECT_EQ(MultiMedia::retypeFromUri(file, ContentType("text/plain"), true).mimeType(), "text/plain");
}

} // namespace
