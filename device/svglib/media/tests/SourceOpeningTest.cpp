// The open of a file source on a worker: the asking thread (the frame loop) only feeds it bytes
// that are there (a network clip's bytes the worker reads itself), the source it gets reads on
// from where the open stopped, and an open dropped or stopped ends without anyone waiting for it.
#include "device/svglib/media/internal/SourceOpening.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/media/GIFSource2.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/tests/HeldWebServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using svg::SourceOpening;
using svg::ticks;

std::string clip(const std::string& name)
{
    return std::string(QOV_MEDIA_CLIPS) + "/" + name;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes as a data accessor whose reads the test lets through or holds (`open`).
std::shared_ptr<mediatest::StalledData> gated(const std::vector<uint8_t>& bytes, const std::string& mime, bool open)
{
    auto r = std::make_shared<mediatest::StalledData>(
        nullptr, URI::fromData(std::vector<uint8_t>(bytes), std::string(mime)), URI(), -1);
    r->get(ResAc::GET_DEFAULT);
    r->open = open;
    return r;
}

// Frames of the asking thread until the open ended; false when it never did (a safeguard that
// fails the test rather than hanging it, not a measure of time).
bool pumpUntilDone(SourceOpening& opening)
{
    for (int frame = 0; frame < 60000; ++frame) {
        if (opening.pump())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What the first packets of a source are: stream, size and time of each.
struct Seen {
    int stream;
    size_t size;
    int64_t pts;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> firstPackets(svg::MMSource2& source, size_t count)
{
    auto sinks = mediatest::attachRecordingSinks(source);
    mediatest::playThrough(source, std::chrono::milliseconds(40), 50);
    std::vector<Seen> seen;
    for (size_t i = 0; i < sinks.size(); ++i)
        if (sinks[i])
            for (const auto& p : sinks[i]->sent) {
                if (seen.size() >= count)
                    break;
                seen.push_back({static_cast<int>(i), p.size, p.pts.count()});
            }
    for (size_t i = 0; i < source.streams.size(); ++i)
        source.setSink(static_cast<int32_t>(i), nullptr);
    return seen;
}

// The frame loop feeds an open whose bytes do not come and goes on with its frames: it never
// reads where it would wait. Once the bytes come (after 50 frames) the open ends and its
// source reads on as one opened on the frame loop does.
TEST(SourceOpeningTest, theFrameLoopGoesOnWhileTheBytesOfAnOpenDoNotCome)
{
    const std::vector<uint8_t> bytes = fileBytes(clip("clip.mp4"));
    ASSERT_FALSE(bytes.empty());
    auto resource = gated(bytes, "video/mp4", false);
    SourceOpening opening(resource, SourceOpening::Request{"video/mp4"});
    for (int frame = 0; frame < 50; ++frame)
        ASSERT_FALSE(opening.pump()) << "frame " << frame;
    EXPECT_EQ(resource->readsWhileStalled.load(), 0);
    EXPECT_EQ(SourceOpening::workers(), 1u);
    resource->open = true;
    ASSERT_TRUE(pumpUntilDone(opening));
    std::string alerts;
    svg::MMSource2UPtr source = opening.take(alerts);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->state(), svg::MMSource2::kStateReady);
    EXPECT_TRUE(source->isOpen());
    EXPECT_EQ(source->uri(), resource->effectiveURI());

    auto direct = gated(bytes, "video/mp4", true);
    svg::FFMPEGSource2 reference;
    bool video = false, audio = false;
    ASSERT_TRUE(reference.open(direct, ContentType("video/mp4"), std::string(), video, audio, ticks(0), 0, 0, -1, -1,
                               -1, -1, std::string(), std::string(), nullptr));
    ASSERT_EQ(source->streams.size(), reference.streams.size());
    EXPECT_EQ(firstPackets(*source, 60), firstPackets(reference, 60));
}

// Each container reads on after the hand-over from where its open stopped (an MP4 with its index
// at the end is read from two places, a program stream probed first).
class SourceOpeningContainers : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(SourceOpeningContainers, theHandedOverSourceReadsAsOneOpenedInPlace)
{
    const auto [file, mime] = GetParam();
    const std::vector<uint8_t> bytes = fileBytes(clip(file));
    ASSERT_FALSE(bytes.empty()) << file;
    auto resource = gated(bytes, mime, true);
    SourceOpening opening(resource, SourceOpening::Request{mime});
    ASSERT_TRUE(pumpUntilDone(opening));
    std::string alerts;
    svg::MMSource2UPtr source = opening.take(alerts);
    ASSERT_TRUE(source) << alerts;
    svg::FFMPEGSource2 reference;
    bool video = false, audio = false;
    ASSERT_TRUE(reference.open(gated(bytes, mime, true), ContentType(mime), std::string(), video, audio, ticks(0), 0, 0,
                               -1, -1, -1, -1, std::string(), std::string(), nullptr));
    ASSERT_EQ(source->streams.size(), reference.streams.size());
    const std::vector<Seen> seen = firstPackets(*source, 80);
    EXPECT_GE(seen.size(), 20u);
    EXPECT_EQ(seen, firstPackets(reference, 80));
}

INSTANTIATE_TEST_SUITE_P(Files, SourceOpeningContainers,
                         ::testing::Values(std::make_pair("clip.mp4", "video/mp4"),
                                           std::make_pair("faststart.mp4", "video/mp4"),
                                           std::make_pair("clip.mkv", "video/x-matroska"),
                                           std::make_pair("clip.ts", "video/MP2T"),
                                           std::make_pair("clip.mpg", "video/mpeg")),
                         [](const auto& info) {
                             std::string name = info.param.first;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The packets a source sends, with their bytes: a copying sink on each stream, and what they
// kept from a mark on.
struct Sent {
    int stream;
    int64_t pts;
    std::vector<uint8_t> bytes;
    bool operator==(const Sent&) const = default;
};

struct Copied {
    explicit Copied(svg::MMSource2& s) : source(s)
    {
        for (size_t i = 0; i < source.streams.size(); ++i) {
            sinks.push_back(source.streams[i]->info ? std::make_unique<mediatest::CopyingSink>(*source.streams[i]->info)
                                                    : nullptr);
            source.setSink(static_cast<int32_t>(i), sinks.back().get());
        }
    }
    ~Copied()
    {
        for (size_t i = 0; i < sinks.size(); ++i)
            source.setSink(static_cast<int32_t>(i), nullptr);
    }
    void mark()
    {
        for (auto& sink : sinks)
            if (sink)
                sink->packets.clear();
    }
    std::vector<Sent> sent() const
    {
        std::vector<Sent> out;
        for (size_t i = 0; i < sinks.size(); ++i)
            if (sinks[i])
                for (const auto& p : sinks[i]->packets)
                    out.push_back(
                        {static_cast<int>(i), p->pts.count(), std::vector<uint8_t>(p->data, p->data + p->size)});
        return out;
    }
    svg::MMSource2& source;
    std::vector<std::unique_ptr<mediatest::CopyingSink>> sinks;
};

// A clip's item asks for its clip again as a pass begins, and over the same version keeps its
// source and puts it back at its start: that get puts the accessor at its first byte. The source
// reads on from where its demuxer is, whether its open ran on a worker (an item opened ahead,
// its first picture made before its begin) or in place; read from the accessor's first byte
// instead, its packets were other bytes, and the clip a still picture.
class SourceOpeningAskedAgain : public ::testing::TestWithParam<std::tuple<const char*, const char*, bool>> {};

TEST_P(SourceOpeningAskedAgain, theSourceReadsItsOwnBytesOnceItsAccessorWasAskedAgain)
{
    const auto [file, mime, onWorker] = GetParam();
    const std::vector<uint8_t> bytes = fileBytes(clip(file));
    ASSERT_FALSE(bytes.empty()) << file;
    auto resource = gated(bytes, mime, true);
    auto openInPlace = [mime](const std::shared_ptr<ResAc>& from) {
        svg::MMSource2UPtr source(svg::FFMPEGSource2Factory());
        bool video = false, audio = false;
        if (!source->open(from, ContentType(mime), std::string(), video, audio, ticks(0), 0, 0, -1, -1, -1, -1,
                          std::string(), std::string(), nullptr))
            source.reset();
        return source;
    };
    svg::MMSource2UPtr source;
    if (onWorker) {
        SourceOpening opening(resource, SourceOpening::Request{mime});
        ASSERT_TRUE(pumpUntilDone(opening));
        std::string alerts;
        source = opening.take(alerts);
        ASSERT_TRUE(source) << alerts;
    } else {
        source = openInPlace(resource);
        ASSERT_TRUE(source);
    }
    Copied copied(*source);
    mediatest::playThrough(*source, std::chrono::milliseconds(40), 3);
    ASSERT_TRUE(resource->get(ResAc::GET_WHOLE));
    ASSERT_EQ(resource->position(), 0);
    ASSERT_TRUE(static_cast<svg::FileSource2&>(*source).rewind());
    copied.mark();
    mediatest::playThrough(*source, std::chrono::milliseconds(40), 2000);

    auto reference = openInPlace(gated(bytes, mime, true));
    ASSERT_TRUE(reference);
    Copied expected(*reference);
    mediatest::playThrough(*reference, std::chrono::milliseconds(40), 2000);
    const std::vector<Sent> want = expected.sent(), got = copied.sent();
    EXPECT_GE(want.size(), 20u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i] == want[i]) << "packet " << i << " of stream " << got[i].stream << " at " << got[i].pts
                                       << " ns differs";
}

// Asked again while the bytes its demuxer reads on from are still on their way (a download not
// yet there), the source is not put back at its start, which would wait for them on the frame
// loop: the medium is then opened anew, on a worker. Once they are there, it is.
TEST(SourceOpeningTest, aSourceAskedAgainIsNotPutBackAtItsStartWhileItsBytesAreOnTheirWay)
{
    const std::vector<uint8_t> bytes = fileBytes(clip("faststart.mp4"));
    ASSERT_FALSE(bytes.empty());
    auto resource = gated(bytes, "video/mp4", true);
    SourceOpening opening(resource, SourceOpening::Request{"video/mp4"});
    ASSERT_TRUE(pumpUntilDone(opening));
    std::string alerts;
    svg::MMSource2UPtr source = opening.take(alerts);
    ASSERT_TRUE(source) << alerts;
    Copied copied(*source);
    mediatest::playThrough(*source, std::chrono::milliseconds(40), 3);
    ASSERT_TRUE(resource->get(ResAc::GET_WHOLE));
    resource->open = false;
    auto& file = static_cast<svg::FileSource2&>(*source);
    EXPECT_FALSE(file.rewind());
    EXPECT_EQ(resource->readsWhileStalled.load(), 0);
    resource->open = true;
    EXPECT_TRUE(file.rewind());
}

INSTANTIATE_TEST_SUITE_P(Files, SourceOpeningAskedAgain,
                         ::testing::Values(std::make_tuple("faststart.mp4", "video/mp4", true),
                                           std::make_tuple("faststart.mp4", "video/mp4", false),
                                           std::make_tuple("clip.mp4", "video/mp4", true),
                                           std::make_tuple("clip.mkv", "video/x-matroska", true),
                                           std::make_tuple("clip.ts", "video/MP2T", true)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + (std::get<2>(info.param) ? "_handedOver" : "_openedInPlace");
                         });

// The packets a GIF source cuts: size and time of each, to its end.
std::vector<Seen> gifPackets(svg::GIFSource2& source)
{
    std::vector<Seen> seen;
    svg::Packet* packet = nullptr;
    while (seen.size() < 1000 && source.getNextPacket(&packet) == 0)
        seen.push_back({0, packet->size, packet->pts.count()});
    return seen;
}

// A GIF of ten frames (64×48, ffmpeg's test pattern); empty when ffmpeg failed.
std::vector<uint8_t> animatedGIF()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gifopen-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "anim.gif").string();
    std::vector<uint8_t> bytes;
    if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=10 -t 1 '" + file + "'").c_str()) == 0)
        bytes = fileBytes(file);
    std::filesystem::remove_all(dir);
    return bytes;
}

// An accessor that claims its bytes (as a network body's look does) but has only the first
// `here` of them: a read past them would wait for the link, so it is counted.
class TricklingData : public ResAcData {
public:
    using ResAcData::ResAcData;
    size_t bytesHere(size_t want) override
    {
        if (here.load() >= m_iLength)
            return want;
        return static_cast<size_t>(std::clamp<int64_t>(here.load() - m_iPos, 0, static_cast<int64_t>(want)));
    }
    size_t read(void* buffer, size_t count, bool flag) override
    {
        if (here.load() < m_iLength && std::min(m_iPos + static_cast<int64_t>(count), m_iLength) > here.load())
            readsPastHere.fetch_add(1);
        return ResAcData::read(buffer, count, flag);
    }
    std::atomic<int64_t> here{0};
    std::atomic<int> readsPastHere{0};
};

// A GIF opens on a worker too: while its header does not come the frames go on without a read
// that would wait, an open of cut bytes fails, and the handed-over source cuts the packets of
// one opened in place.
TEST(SourceOpeningTest, aGIFOpensOnAWorkerAndCutsThePacketsOfOneOpenedInPlace)
{
    const std::vector<uint8_t> bytes = animatedGIF();
    ASSERT_GT(bytes.size(), 1000u);

    SourceOpening::Request gif;
    gif.mimeType = "image/gif";
    auto resource = gated(bytes, "image/gif", false);
    SourceOpening opening(resource, gif);
    for (int frame = 0; frame < 50; ++frame)
        ASSERT_FALSE(opening.pump()) << "frame " << frame;
    EXPECT_EQ(resource->readsWhileStalled.load(), 0);
    resource->open = true;
    ASSERT_TRUE(pumpUntilDone(opening));
    std::string alerts;
    svg::MMSource2UPtr source = opening.take(alerts);
    ASSERT_TRUE(dynamic_cast<svg::GIFSource2*>(source.get())) << alerts;
    EXPECT_EQ(source->state(), svg::MMSource2::kStateReady);
    EXPECT_TRUE(source->isOpen());
    ASSERT_EQ(source->streams.size(), 1u);

    svg::GIFSource2 reference;
    bool video = false, audio = false;
    ASSERT_TRUE(reference.open(gated(bytes, "image/gif", true), ContentType("image/gif"), std::string(), video, audio,
                               ticks(0), 0, 0, -1, -1, -1, -1, std::string(), std::string(), nullptr));
    const std::vector<Seen> seen = gifPackets(*dynamic_cast<svg::GIFSource2*>(source.get()));
    EXPECT_GE(seen.size(), 5u);
    EXPECT_EQ(seen, gifPackets(reference));

    SourceOpening cut(gated(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), "image/gif", true), gif);
    ASSERT_TRUE(pumpUntilDone(cut));
    EXPECT_FALSE(cut.take(alerts));
}

// A GIF whose body comes a little at a time (97 bytes a frame) while its accessor claims it all:
// the frame loop feeds its open, and the handed-over source cuts its packets, from no more than
// has come, and the packets are those of one opened in place.
TEST(SourceOpeningTest, aGIFThatComesALittleAtATimeIsReadNoFurtherThanHasCome)
{
    const std::vector<uint8_t> bytes = animatedGIF();
    ASSERT_GT(bytes.size(), 1000u);
    auto resource = std::make_shared<TricklingData>(nullptr, URI::fromData(std::vector<uint8_t>(bytes), "image/gif"),
                                                    URI(), -1);
    resource->get(ResAc::GET_DEFAULT);
    SourceOpening::Request gif;
    gif.mimeType = "image/gif";
    SourceOpening opening(resource, gif);
    bool done = false;
    for (int frame = 0; frame < 60000 && !done; ++frame) {
        done = opening.pump();
        resource->here += 97;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done);
    std::string alerts;
    svg::MMSource2UPtr source = opening.take(alerts);
    auto* opened = dynamic_cast<svg::GIFSource2*>(source.get());
    ASSERT_TRUE(opened) << alerts;
    std::vector<Seen> seen;
    svg::Packet* packet = nullptr;
    for (int frame = 0; frame < 60000 && seen.size() < 1000; ++frame) {
        const svg::MMSource2::StreamStatus status = opened->getNextPacket(&packet);
        if (status == 2)
            break;
        if (status == 0)
            seen.push_back({0, packet->size, packet->pts.count()});
        else
            resource->here += 97;
    }
    EXPECT_EQ(resource->readsPastHere.load(), 0);
    svg::GIFSource2 reference;
    bool video = false, audio = false;
    ASSERT_TRUE(reference.open(gated(bytes, "image/gif", true), ContentType("image/gif"), std::string(), video, audio,
                               ticks(0), 0, 0, -1, -1, -1, -1, std::string(), std::string(), nullptr));
    EXPECT_GE(seen.size(), 5u);
    EXPECT_EQ(seen, gifPackets(reference));
}

// Bytes that are no such medium: the open fails on the worker and its reason comes back with
// the result (the item's one warning names it).
TEST(SourceOpeningTest, anOpenThatFailsGivesNoSourceAndItsReason)
{
    auto resource = gated(std::vector<uint8_t>(4096, 0x11), "video/mp4", true);
    SourceOpening opening(resource, SourceOpening::Request{"video/mp4"});
    ASSERT_TRUE(pumpUntilDone(opening));
    std::string alerts;
    EXPECT_FALSE(opening.take(alerts));
    EXPECT_NE(alerts.find("failed opening multimedia parser"), std::string::npos) << alerts;
}

// A clip's bytes whose download is cut at `cutAt` (< 0: whole): its reads end there, or throw.
class CutData : public ResAcData {
public:
    CutData(std::vector<uint8_t> bytes, int64_t cutAt, bool throws)
        : ResAcData(nullptr, URI::fromData(std::move(bytes), "video/mp4"), URI(), -1), m_iCut(cutAt),
          m_bThrows(throws)
    {
    }
    size_t read(void* buffer, size_t count, bool flag) override
    {
        if (m_iCut >= 0 && position() >= m_iCut) {
            if (m_bThrows)
                throw std::runtime_error("transfer closed");
            return 0;
        }
        if (m_iCut >= 0)
            count = std::min<size_t>(count, static_cast<size_t>(m_iCut - position()));
        return ResAcData::read(buffer, count, flag);
    }

protected:
    const int64_t m_iCut;
    const bool m_bThrows;
};

// A download cut off under the open (its reads end, or throw, before the length its server
// gave) fails the open for its fetch, which the cache retries; bytes that are whole but no such
// medium fail it for the medium alone.
TEST(SourceOpeningTest, anOpenFailedByItsTransferIsTheFetchsFailureNotTheMediums)
{
    const std::vector<uint8_t> clipBytes = fileBytes(clip("clip.mp4"));
    ASSERT_GT(clipBytes.size(), 3000u);
    const int64_t third = static_cast<int64_t>(clipBytes.size() / 3);
    const std::vector<uint8_t> fastBytes = fileBytes(clip("faststart.mp4"));
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t cutAt;
        bool throws, fetchFails;
    };
    const Row rows[] = {
        {"ends at a third", clipBytes, third, false, true},
        {"throws at a third", clipBytes, third, true, true},
        {"ends at its first byte", clipBytes, 0, false, true},
        // Past the index of one that has it first, inside its first picture: the demuxer opens on
        // what came, the open still fails for its fetch.
        {"its index first, ends past it", fastBytes, 4096, false, true},
        {"its index first, throws past it", fastBytes, 4096, true, true},
        {"whole, but no such medium", std::vector<uint8_t>(4096, 0x11), -1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto resource = std::make_shared<CutData>(row.bytes, row.cutAt, row.throws);
        resource->get(ResAc::GET_DEFAULT);
        SourceOpening opening(resource, SourceOpening::Request{"video/mp4"});
        ASSERT_TRUE(pumpUntilDone(opening));
        std::string alerts;
        std::exception_ptr fetchError;
        EXPECT_FALSE(opening.take(alerts, &fetchError));
        EXPECT_EQ(fetchError != nullptr, row.fetchFails) << alerts;
    }
}

// An accessor whose reads wait on the network in any case is read by the worker through a copy
// (networkCopy): a copy whose fetch fails, or whose reads throw or end inside the length its
// server gave, fails the open for its fetch, as the same read on the asking thread would; the
// medium's accessor takes the copy back with that failure, so that its own retry schedule steps.
// Bytes that are whole but no such medium fail it for the medium alone.
TEST(SourceOpeningTest, anOpenWhoseWorkerCopyFailsIsTheFetchsFailureAndTheAccessorIsTold)
{
    // `cutAt` < 0: whole; `fetchFails`: its get throws.
    class CopyData : public CutData {
    public:
        CopyData(const std::vector<uint8_t>& bytes, int64_t cutAt, bool throws, bool fetchFails)
            : CutData(bytes, cutAt, throws), m_vBytes(bytes), m_bFetchFails(fetchFails)
        {
        }
        bool get(GetType type) override
        {
            if (m_bFetchFails && isCopy)
                throw std::runtime_error("connection refused");
            return ResAcData::get(type);
        }
        size_t read(void* buffer, size_t count, bool flag) override
        {
            if (!isCopy)
                readsOfTheMedium.fetch_add(1); // the asking thread read the network
            return CutData::read(buffer, count, flag);
        }
        ResAcPtr networkCopy() const override
        {
            if (isCopy)
                return nullptr;
            auto copy = std::make_shared<CopyData>(m_vBytes, m_iCut, m_bThrows, m_bFetchFails);
            copy->isCopy = true;
            return copy;
        }
        bool adoptNetworkCopy(const ResAcPtr& copy, std::exception_ptr failure) override
        {
            adopted = copy;
            toldFailure = failure;
            return true;
        }
        bool isCopy = false;
        std::atomic<int> readsOfTheMedium{0};
        ResAcPtr adopted;
        std::exception_ptr toldFailure;

    private:
        const std::vector<uint8_t> m_vBytes;
        const bool m_bFetchFails;
    };
    const std::vector<uint8_t> clipBytes = fileBytes(clip("clip.mp4"));
    ASSERT_GT(clipBytes.size(), 3000u);
    const int64_t third = static_cast<int64_t>(clipBytes.size() / 3);
    const std::vector<uint8_t> fastBytes = fileBytes(clip("faststart.mp4"));
    const int64_t fastCut = 4096; // past its index (which ends before byte 2900), inside its first picture
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t cutAt;
        bool throws, fetchFails, opens, fetchFailure;
    };
    const Row rows[] = {
        {"its fetch fails", clipBytes, -1, false, true, false, true},
        {"ends at a third", clipBytes, third, false, false, false, true},
        {"throws at a third", clipBytes, third, true, false, false, true},
        {"ends at its first byte", clipBytes, 0, false, false, false, true},
        // Its index first: cut past it, in the packets the stream analysis reads, FFmpeg opens
        // on what came (the analysis ends at the read that fails), yet the body is cut.
        {"its index first, ends past it", fastBytes, fastCut, false, false, false, true},
        {"its index first, throws past it", fastBytes, fastCut, true, false, false, true},
        {"whole, but no such medium", std::vector<uint8_t>(4096, 0x11), -1, false, false, false, false},
        {"whole", clipBytes, -1, false, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto resource = std::make_shared<CopyData>(row.bytes, row.cutAt, row.throws, row.fetchFails);
        resource->get(ResAc::GET_DEFAULT);
        SourceOpening opening(resource, SourceOpening::Request{"video/mp4"});
        ASSERT_TRUE(pumpUntilDone(opening));
        std::string alerts;
        std::exception_ptr fetchError;
        svg::MMSource2UPtr source = opening.take(alerts, &fetchError);
        EXPECT_EQ(source != nullptr, row.opens) << alerts;
        EXPECT_EQ(fetchError != nullptr, row.fetchFailure) << alerts;
        EXPECT_TRUE(resource->adopted) << "the copy is taken back";
        EXPECT_EQ(resource->toldFailure != nullptr, row.fetchFailure) << "the accessor is told what its copy met";
        EXPECT_EQ(resource->readsOfTheMedium.load(), 0);
    }
}

// An open dropped while it waits for bytes (its item ended) is not waited for, nor one whose
// worker has no slot yet; the engine's stop ends every worker, and none reads on.
TEST(SourceOpeningTest, droppedOpensEndWithoutAnyoneWaitingAndTheStopEndsTheRest)
{
    const std::vector<uint8_t> bytes = fileBytes(clip("clip.mp4"));
    std::vector<std::shared_ptr<mediatest::StalledData>> resources;
    std::vector<std::unique_ptr<SourceOpening>> openings;
    for (size_t i = 0; i < SourceOpening::kMaxWorkers + 2; ++i) {
        resources.push_back(gated(bytes, "video/mp4", false));
        openings.push_back(std::make_unique<SourceOpening>(resources.back(), SourceOpening::Request{"video/mp4"}));
        openings.back()->pump();
    }
    EXPECT_EQ(SourceOpening::workers(), SourceOpening::kMaxWorkers);
    openings.front().reset(); // would hang here if it waited for its worker
    openings.back().reset();
    SourceOpening::stopAll();
    EXPECT_EQ(SourceOpening::workers(), 0u);
    for (auto& r : resources)
        EXPECT_EQ(r->readsWhileStalled.load(), 0);
    // Stopped, the ones that had a worker failed.
    for (size_t i = 1; i < SourceOpening::kMaxWorkers; ++i) {
        EXPECT_TRUE(openings[i]->pump()) << i;
        std::string alerts;
        EXPECT_FALSE(openings[i]->take(alerts)) << i;
    }
}

// A clip the cache cannot keep is read from the network, whose reads wait whatever is there:
// the worker reads it through an accessor of its own (ResAc::networkCopy) and the frame loop
// never reads the medium's accessor, however long the server holds the bytes back (a read there
// would hang the test). Once they come, the source handed over reads on as one opened in place
// (the MP4's index at its end is reached by a range and the start by another).
TEST(SourceOpeningTest, aNetworkClipOpensOnItsWorkerWhileTheServerHoldsItsBytes)
{
    mediatest::ScratchFactory scratch;
    mediatest::HeldWebServer server(clip("clip.mp4"));
    std::shared_ptr<ResAc> resource = scratch.open(URI::fromString(server.peer->url("/clip.mp4")));
    ASSERT_EQ(resource->type(), ResAc::TYPE_NET);
    ASSERT_TRUE(resource->get(ResAc::GET_DEFAULT)); // the medium's own fetch: its headers
    ASSERT_TRUE(SourceOpening::suits(*resource, "video/mp4"));
    auto opening = std::make_unique<SourceOpening>(resource, SourceOpening::Request{"video/mp4"});
    for (int frame = 0; frame < 50; ++frame)
        ASSERT_FALSE(opening->pump()) << "frame " << frame;
    EXPECT_EQ(resource->position(), 0);
    server.release();
    ASSERT_TRUE(pumpUntilDone(*opening));
    std::string alerts;
    svg::MMSource2UPtr source = opening->take(alerts);
    ASSERT_TRUE(source) << alerts;
    EXPECT_EQ(resource->position(), 0); // the source reads the worker's accessor
    svg::FFMPEGSource2 reference;
    bool video = false, audio = false;
    ASSERT_TRUE(reference.open(gated(fileBytes(clip("clip.mp4")), "video/mp4", true), ContentType("video/mp4"),
                               std::string(), video, audio, ticks(0), 0, 0, -1, -1, -1, -1, std::string(),
                               std::string(), nullptr));
    ASSERT_EQ(source->streams.size(), reference.streams.size());
    const std::vector<Seen> seen = firstPackets(*source, 80);
    EXPECT_GE(seen.size(), 20u);
    EXPECT_EQ(seen, firstPackets(reference, 80));
}

// An open dropped while its server never sends the bytes (its item ended) gives its worker's
// request up, and the engine's stop waits for no server: without that the worker would wait for
// the transfer's own low-speed limit (30 s) and keep its slot meanwhile.
TEST(SourceOpeningTest, aDroppedNetworkOpenGivesItsServerUp)
{
    mediatest::ScratchFactory scratch;
    mediatest::HeldWebServer server(clip("clip.mp4"));
    std::shared_ptr<ResAc> resource = scratch.open(URI::fromString(server.peer->url("/clip.mp4")));
    ASSERT_TRUE(resource->get(ResAc::GET_DEFAULT));
    auto opening = std::make_unique<SourceOpening>(resource, SourceOpening::Request{"video/mp4"});
    EXPECT_FALSE(opening->pump());
    EXPECT_EQ(SourceOpening::workers(), 1u);
    opening.reset(); // would hang here if it waited for its worker
    SourceOpening::stopAll();
    EXPECT_EQ(SourceOpening::workers(), 0u);
    EXPECT_EQ(resource->position(), 0);
}

} // namespace
