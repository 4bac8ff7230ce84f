// The GIF source: header checks, one packet per image as consecutive slices of the file, times
// from the delays, the stream description, cut files, unavailable data and the image bound.
#include "device/svglib/media/GIFSource2.h"

#include "device/resac/ContentType.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/tests/GIFTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using giftest::BytesResAc;
using svg::GIFSource2;
using svg::ticks;
using Bytes = std::vector<unsigned char>;

// Packet times and durations are counts of which a million make one millisecond, so the tests
// write milliseconds and multiply: 110 * kMs is 110000000.
constexpr int64_t kMs = 1000000;

// Keeps the accessor next to the source so that a test can change what is available after the
// open. The two flags start as the opposite of what the tests expect, so a check on them passes
// when open() has really written both.
struct Opened {
    std::unique_ptr<GIFSource2> source;
    std::shared_ptr<BytesResAc> resAc;
    bool ok = false;
    bool hasVideo = false;
    bool hasAudio = true;
};

// Opens a source on bytes held in memory. A failed open still returns the source, with ok false,
// so its state can be checked. A zero rate gives none to the source, and maxRead limits how much
// one read returns.
Opened openBytes(Bytes bytes, uint32_t fpsNum = 0, uint32_t fpsDen = 0, size_t maxRead = SIZE_MAX)
{
    Opened o;
    o.source.reset(static_cast<GIFSource2*>(svg::GIFSource2Factory()));
    o.resAc = std::make_shared<BytesResAc>(std::move(bytes), maxRead);
    o.ok = o.source->open(o.resAc, ContentType("image/gif"), "", o.hasVideo, o.hasAudio, ticks(0), fpsNum, fpsDen, -1,
                          -1, -1, -1, "", "", nullptr);
    return o;
}

struct Cut {
    Bytes data;
    int64_t pts, duration;
    bool key;
    int32_t frameType;
};

// Pulls packets until the status is not 0: 1 means no data yet, 2 means the end. The status goes
// back to the caller because the same list of cuts can come from either. The bytes are copied, so
// slices can be compared after later calls.
std::vector<Cut> drain(GIFSource2& source, int& lastStatus)
{
    std::vector<Cut> cuts;
    svg::Packet* p = nullptr;
    while ((lastStatus = source.getNextPacket(&p)) == 0) {
        cuts.push_back({Bytes(p->data, p->data + p->size), p->pts.count(), p->duration.count(), p->key, p->frameType});
        // Stops a source that does not end. The loop leaves after packet 1001 with the status
        // still 0, so a caller expecting 2 fails instead of hanging.
        if (cuts.size() > 1000)
            break;
    }
    return cuts;
}

// Builds the 13-byte start of a GIF: six signature bytes, width and height with the low byte first
// (300 becomes 0x2C 0x01), then flags, background and aspect. The flags stay zero, which means no
// global colour table follows.
Bytes screen(const char* version, uint16_t w, uint16_t h, unsigned char aspect = 0)
{
    Bytes b(13, 0);
    std::memcpy(b.data(), version, 6);
    b[6] = uint8_t(w);
    b[7] = uint8_t(w >> 8);
    b[8] = uint8_t(h);
    b[9] = uint8_t(h >> 8);
    b[12] = aspect;
    return b;
}

class GIFSource2Test : public ::testing::Test {
protected:
    svg::testing::ScratchDir m_oDir{"gifsource"};

    // Five 6 × 4 frames through gifsicle with delays 0 (gifsicle writes no control block),
    // 1, 10, 20 and 5.
    Bytes animation()
    {
        std::string cmd = "cd '" + m_oDir.path() + "'";
        for (int i = 0; i < 5; ++i)
            cmd += " && convert -size 6x4 'xc:rgb(" + std::to_string(i * 50) + ",10,0)' s" + std::to_string(i) + ".gif";
        cmd += " && gifsicle -m -d0 s0.gif -d1 s1.gif -d10 s2.gif -d20 s3.gif -d5 s4.gif > anim.gif";
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // Bytes. A failed tool run is recorded here and the test goes on with whatever the file
        // holds.
        EXPECT_TRUE(svg::testing::run(cmd));
        return svg::testing::readFile(m_oDir.file("anim.gif"));
    }
};

TEST_F(GIFSource2Test, refusesShortFilesAndOtherSignatures)
{
    // The accepted cases hold a header and no image, so opening depends on the header alone. The
    // twelve-byte case has a good signature but is one byte short of a header.
    struct Case {
        Bytes bytes;
        bool ok;
    } cases[] = {
        {screen("GIF89a", 2, 1), true},  {screen("GIF87a", 2, 1), true},  {screen("GIF88a", 2, 1), false},
        {screen("GIF89b", 2, 1), false}, {screen("\x89PNG\r\n", 2, 1), false},
        {[] {
             Bytes twelve = screen("GIF89a", 2, 1);
             twelve.resize(12);
             return twelve;
         }(),
         false},
        {Bytes(), false},
    };
    for (Case& c : cases) {
        Opened o = openBytes(c.bytes);
        EXPECT_EQ(o.ok, c.ok) << std::string(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(o.source->state(), c.ok ? 1 : 3);
        EXPECT_TRUE(o.source->isOpen()); // a failed open keeps the accessor
        // The flags are the same for refused input: video is reported and audio is not, even when
        // no stream was made.
        EXPECT_TRUE(o.hasVideo);
        EXPECT_FALSE(o.hasAudio);
        EXPECT_EQ(o.source->streams.size(), c.ok ? 1u : 0u);
    }
    // A global colour table the file does not hold.
    Bytes cut = screen("GIF89a", 2, 1);
    // The top bit says that a global colour table follows, and the low three bits, here 1, give
    // 2^(1+1) = 4 entries of 3 bytes. With 11 of those 12 bytes the open fails; the byte pushed
    // afterwards completes the table at 25 bytes in all.
    cut[10] = 0x81; // 4 colours, 12 bytes
    cut.insert(cut.end(), 11, 0);
    EXPECT_FALSE(openBytes(cut).ok);
    cut.push_back(0);
    EXPECT_TRUE(openBytes(cut).ok);
}

TEST_F(GIFSource2Test, cutsConsecutiveSlicesTimedByTheDelays)
{
    const Bytes file = animation();
    ASSERT_GT(file.size(), 40u);
    // Reads of at most 7 bytes cannot fetch even the 13-byte header at once, so the source has to
    // gather its data over several reads and still cut the same slices.
    for (size_t maxRead : {size_t(SIZE_MAX), size_t(7)}) {
        Opened o = openBytes(file, 0, 0, maxRead);
        ASSERT_TRUE(o.ok);
        int status = 0;
        std::vector<Cut> cuts = drain(*o.source, status);
        EXPECT_EQ(status, 2);
        ASSERT_EQ(cuts.size(), 5u);
        // Slices without gaps from the start of the file; the trailer is never delivered.
        Bytes joined;
        for (const Cut& c : cuts)
            joined.insert(joined.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(joined, Bytes(file.begin(), file.end() - 1));
        EXPECT_EQ(file.back(), ';');
        EXPECT_EQ(std::string(cuts[0].data.begin(), cuts[0].data.begin() + 6), "GIF89a");
        // Delays are in hundredths of a second, and a delay of 0 counts as 100 ms. Delays 0, 1,
        // 10, 20, 5 last 100, 10, 100, 200, 50 ms, and each packet starts where the one before it
        // ends: 0, 100, 110, 210, 410.
        const int64_t pts[] = {0, 100, 110, 210, 410};
        const int64_t durations[] = {100, 10, 100, 200, 50};
        for (size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_EQ(cuts[i].pts, pts[i] * kMs) << i;
            EXPECT_EQ(cuts[i].duration, durations[i] * kMs) << i;
            EXPECT_EQ(cuts[i].key, i == 0) << i;
            EXPECT_EQ(cuts[i].frameType, i == 0 ? svg::FRAME_TYPE_I : svg::FRAME_TYPE_P) << i;
            EXPECT_EQ(cuts[i].data.back(), 0) << i; // the image's block terminator
            if (i > 0) {
                // After the first slice, which also carries the header, a slice starts at an
                // extension (0x21) or directly at an image descriptor (0x2C), as when no control
                // block was written.
                EXPECT_TRUE(cuts[i].data[0] == 0x21 || cuts[i].data[0] == 0x2C) << i;
            }
        }
        svg::Packet* p = nullptr;
        EXPECT_EQ(o.source->getNextPacket(&p), 2); // and again
    }
}

TEST_F(GIFSource2Test, describesOneVideoStream)
{
    const Bytes file = animation();
    Opened o = openBytes(file);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.source->streams.size(), 1u);
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(o.source->streams[0]->info);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, QOV_CODEC_GIF);
    EXPECT_EQ(info->width, 6u);
    EXPECT_EQ(info->height, 4u);
    EXPECT_EQ(info->codedWidth, 6u);
    EXPECT_EQ(info->codedHeight, 4u);
    // With no rate given the stream reports 100 frames a second, the unit of GIF delays, hence a
    // frame duration of 1000 / 100 = 10 ms. It does not describe the real pace of the frames.
    EXPECT_EQ(info->rateNum, 100u);
    EXPECT_EQ(info->rateDen, 1u);
    EXPECT_EQ(info->frameDuration.count(), 10 * kMs);
    EXPECT_EQ(info->sarNum, 1);
    EXPECT_EQ(info->sarDen, 1);
    EXPECT_EQ(info->colorsEncoding, svg::VCE_RGBA);
    EXPECT_EQ(info->bitDepth, 0x48);
    EXPECT_EQ(info->colorPrimaries, 1);
    EXPECT_EQ(info->transferCharacteristics, 13);
    EXPECT_EQ(info->matrixCoefficients, 0);
    EXPECT_EQ(info->interlaced, 0);
    EXPECT_EQ(info->reorderDepth, 0);
    EXPECT_EQ(info->flags, 0u);
    // The stream's duration is a fixed 10 seconds here, not the sum of the delays, which is 460
    // ms.
    EXPECT_EQ(static_cast<svg::FileSource2::StreamState&>(*o.source->streams[0]).duration.count(), 10000 * kMs);
    EXPECT_EQ(o.source->uri().toString(), o.resAc->effectiveURI().toString());

    // A rate passed to open() replaces the default: 25 to 1 gives 1000 / 25 = 40 ms.
    Opened rate = openBytes(file, 25, 1);
    auto r = std::dynamic_pointer_cast<svg::VideoStreamInfo>(rate.source->streams[0]->info);
    EXPECT_EQ(r->rateNum, 25u);
    EXPECT_EQ(r->frameDuration.count(), 40 * kMs);

    // gifbuild writes the aspect byte: 49 is (49 + 15) : 64.
    ASSERT_TRUE(svg::testing::writeFile(m_oDir.file("a.txt"), [] {
        std::string s = "screen width 3\nscreen height 2\nscreen colors 2\nscreen background 0\npixel aspect byte 49\n"
                        "screen map\n\trgb 0 0 0 is a\n\trgb 255 255 255 is b\nend\nimage\nimage left 0\nimage top 0\n"
                        "image bits 3 by 2\naba\nbab\n";
        return Bytes(s.begin(), s.end());
    }()));
    Bytes aspect = giftest::gifbuild(m_oDir, m_oDir.file("a.txt"), "a.gif");
    ASSERT_GT(aspect.size(), 13u);
    EXPECT_EQ(aspect[12], 49);
    Opened a = openBytes(aspect);
    auto ai = std::dynamic_pointer_cast<svg::VideoStreamInfo>(a.source->streams[0]->info);
    // The ratio is kept as computed, (49 + 15) to 64, and not reduced to 1 to 1, though both mean
    // square pixels. An aspect byte of 0 gave 1 to 1 above.
    EXPECT_EQ(ai->sarNum, 64);
    EXPECT_EQ(ai->sarDen, 64);
    int status = 0;
    EXPECT_EQ(drain(*a.source, status).size(), 1u); // one image: one packet, then the end
    EXPECT_EQ(status, 2);
}

TEST_F(GIFSource2Test, aCutFileEndsAfterTheLastCompleteImage)
{
    const Bytes file = animation();
    Opened whole = openBytes(file);
    int status = 0;
    std::vector<Cut> cuts = drain(*whole.source, status);
    ASSERT_EQ(cuts.size(), 5u);
    // The slices start at the first byte of the file and leave no gaps, so the sizes of the first
    // two add up to the offset where the third begins.
    const size_t twoImages = cuts[0].data.size() + cuts[1].data.size();
    // One cut falls three bytes into the third slice, the other drops just its last byte, the
    // block terminator. Both must lose the whole third image and report the end, not "no data
    // yet", because the accessor is at its end.
    for (size_t cutAt : {twoImages + 3, twoImages + cuts[2].data.size() - 1}) {
        Opened o = openBytes(Bytes(file.begin(), file.begin() + cutAt));
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(drain(*o.source, status).size(), 2u) << cutAt;
        EXPECT_EQ(status, 2);
    }
    // Garbage where a block should start ends the stream there.
    Bytes garbage(file.begin(), file.begin() + twoImages);
    garbage.push_back('x');
    garbage.insert(garbage.end(), file.begin() + twoImages, file.end());
    Opened g = openBytes(garbage);
    EXPECT_EQ(drain(*g.source, status).size(), 2u);
    EXPECT_EQ(status, 2);
}

TEST_F(GIFSource2Test, unavailableDataConsumesNothing)
{
    const Bytes file = animation();
    Opened o = openBytes(file);
    ASSERT_TRUE(o.ok);
    o.resAc->available = false;
    // Opening has already read from the accessor, so the count is taken here. If it is unchanged
    // after three calls, the source asked about availability and did not read.
    const int reads = o.resAc->reads;
    svg::Packet* p = nullptr;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(o.source->getNextPacket(&p), 1);
    EXPECT_EQ(o.resAc->reads, reads);
    o.resAc->available = true;
    int status = 0;
    EXPECT_EQ(drain(*o.source, status).size(), 5u);
}

// Over a slow link the bytes of an image come over many calls: each call cuts a packet only
// from bytes that are there (else "no data yet", and the next call starts the image again),
// never reading where it would wait, and the packets are those of the whole file.
TEST_F(GIFSource2Test, anImageStillComingIsCutOnceItsBytesAreThere)
{
    const Bytes file = animation();
    int status = 0;
    // The temporary Opened lives until the end of this statement, long enough for drain(), and the
    // cuts own their bytes afterwards.
    const std::vector<Cut> whole = drain(*openBytes(file).source, status);
    ASSERT_EQ(whole.size(), 5u);
    for (size_t step : {size_t(1), size_t(5), size_t(64)}) {
        Opened o = openBytes(file, 0, 0, 7);
        ASSERT_TRUE(o.ok);
        o.resAc->here = 40; // past the header the opening read
        // The status still holds 2 from the previous drain, and without this reset the loop below
        // would not run at all.
        status = 0;
        std::vector<Cut> cuts;
        // The limit turns a source that makes no progress into a failed status check. At a step of
        // 1 each waiting call brings one more byte, so the file must stay well below 100000 bytes.
        for (int call = 0; call < 100000 && status != 2; ++call) {
            std::vector<Cut> more = drain(*o.source, status);
            cuts.insert(cuts.end(), more.begin(), more.end());
            if (status == 1)
                o.resAc->here += step;
        }
        EXPECT_EQ(status, 2) << step;
        EXPECT_EQ(o.resAc->readsThatWait, 0) << step;
        ASSERT_EQ(cuts.size(), whole.size()) << step;
        for (size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_EQ(cuts[i].data, whole[i].data) << step << " " << i;
            EXPECT_EQ(cuts[i].pts, whole[i].pts) << step << " " << i;
        }
    }
}

TEST_F(GIFSource2Test, anImageOverTheBoundEndsTheStream)
{
    // A comment extension whose sub-blocks never end: the buffer stops growing at the bound.
    Bytes head = screen("GIF89a", 2, 1);
    auto resAc = std::make_shared<BytesResAc>(Bytes());
    // The bytes depend on the offset alone, so any split into reads gives the same stream: the
    // header, the comment extension 0x21 0xFE, then blocks of 256 bytes, each a length of 255 and
    // 255 letters. With a 13-byte header the lengths fall at offsets 15, 271, 527 and so on.
    resAc->generator = [head](unsigned char* out, size_t count, size_t offset) {
        for (size_t i = 0; i < count; ++i) {
            const size_t at = offset + i;
            if (at < head.size())
                out[i] = head[at];
            else if (at == head.size())
                out[i] = 0x21;
            else if (at == head.size() + 1)
                out[i] = 0xFE;
            else
                out[i] = (at - head.size() - 2) % 256 == 0 ? 255 : 'c';
        }
    };
    // The source is opened by hand because the generator has to be in place before open() reads
    // the header.
    std::unique_ptr<GIFSource2> source(static_cast<GIFSource2*>(svg::GIFSource2Factory()));
    bool v = false, a = false;
    ASSERT_TRUE(source->open(resAc, ContentType("image/gif"), "", v, a, ticks(0), 0, 0, -1, -1, -1, -1, "", "", nullptr));
    svg::Packet* p = nullptr;
    EXPECT_EQ(source->getNextPacket(&p), 2);
    // The upper limit allows one read chunk beyond the bound. The lower one shows that the source
    // gave up because of the bound and not at some earlier point.
    EXPECT_LE(resAc->bytesRead, GIFSource2::kMaxImageBytes + GIFSource2::kReadChunk);
    EXPECT_GE(resAc->bytesRead, GIFSource2::kMaxImageBytes - GIFSource2::kReadChunk);
    EXPECT_EQ(source->getNextPacket(&p), 2);
}

} // namespace
