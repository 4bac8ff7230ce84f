// The audio decoders: ffmpeg-made files of every codec decoded through the demux source beside
// ffmpeg's own decoding (length and level), the PCM header checks as a table, 24-bit samples, the
// block time line, AAC silence and a change of the mix layout.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FFMPEGAudioDecoder.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/PCMAudioDecoder.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using svg::ticks;
using namespace std::chrono_literals;

// Runs the command through the shell and collects its standard output alone. Neither a failed
// popen nor the command's exit status is reported, so a failure shows up as empty or short output,
// which callers must check: ffmpegDecode then yields 0 samples, and probeStart leaves its NAN
// values in place.
std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        // Items of one byte make fread return a byte count even for a short last read. Appending
        // by length keeps zero bytes, which raw float samples are full of.
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A file that cannot be read gives an empty vector and no error.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A private folder of clips made by the ffmpeg program, gone with the object.
class ClipFolder {
public:
    ClipFolder()
    {
        // mkdtemp writes the generated name over the X characters in place, so it needs the
        // string's own writable buffer. The name is taken over as the folder on success; otherwise
        // `dir` stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "audiodec-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~ClipFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor. An
        // empty `dir` means no folder was created, so there is nothing to remove.
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    // A 1 s stereo 1 kHz tone at -6 dBFS (44.1 kHz) encoded with `args` into `name`.
    std::string make(const std::string& name, const std::string& args)
    {
        // `args` follow the input on the command line, so ffmpeg applies them to the output, and
        // the extension of `name` selects the container. A non-zero exit status gives an empty
        // path, which the tests assert on before decoding.
        const std::string path = dir + "/" + name;
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                                "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=1' " +
                                args + " '" + path + "'";
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }
    std::string dir;
};

// What a voice of a stereo mix gets from a decoder fed every packet of the file's audio stream.
struct Decoded {
    // `samples` counts per channel and `values` over both channels, so length comes from the first
    // and level from the second: one second of stereo at 48 kHz is 48000 samples but 96000 values.
    // `rate` is that of the latest block. With nothing decoded, seconds() and rms() return 0
    // instead of dividing by zero.
    bool opened = false;
    uint32_t rate = 0;
    uint64_t samples = 0;
    double sumSquares = 0;
    uint64_t values = 0;
    bool layoutOk = true;
    ticks firstPacket = svg::kNoAudioTime;
    ticks firstBlock = svg::kNoAudioTime;
    // The most a block's start differs from the end of the block before it (ns).
    int64_t worstSeam = 0;
    ticks lastEnd = svg::kNoAudioTime;
    double seconds() const { return rate ? double(samples) / rate : 0; }
    double rms() const { return values ? std::sqrt(sumSquares / double(values)) : 0; }
};

// Stands where a player's audio voice would: the source pushes packets in, send() decodes them at
// once and folds each block into the caller's Decoded, keeping no samples. The result is held by
// reference and must outlive the sink, which is why decodeFile declares it first.
class DecodingSink : public svg::MMSource2::Sink {
public:
    DecodingSink(const svg::AudioStreamInfo& info, Decoded& result)
        : m_pModel(svg::MMSource2::CodecModel::factory(info, 0)), m_oResult(result)
    {
        // PCM has a decoder of its own, and the other codecs go to FFmpeg. The argument 3 is the
        // channel mask of the mix, front left and right, which send() later expects on every
        // block.
        if (info.codec == QOV_CODEC_PCM)
            m_pDecoder = std::make_unique<svg::PCMAudioDecoder>(3);
        else
            m_pDecoder = std::make_unique<svg::FFMPEGAudioDecoder>(3);
        // A refusal here is not final: a stream whose description is still incomplete gets another
        // init from send() when a packet brings a fuller one.
        result.opened = m_pDecoder->init(info, nullptr);
    }
    void send(const svg::Packet* packet, ticks, int32_t flags, int32_t ppm) override
    {
        // A description completed by the packets (AAC in MPEG-TS learns its profile there).
        if (!m_oResult.opened && packet->info)
            if (const auto* audio = dynamic_cast<const svg::AudioStreamInfo*>(packet->info.get()))
                m_oResult.opened = m_pDecoder->init(*audio, nullptr);
        // Flush and push packets are markers for the pipeline and hold nothing to decode.
        // Returning before the time is noted also keeps them from being taken for the stream's
        // first packet.
        if (!m_oResult.opened || packet->picStruct == svg::PIC_STRUCT_FLUSH || packet->picStruct == svg::PIC_STRUCT_PUSH)
            return;
        std::vector<svg::RawAudioBufferPtr> out;
        // Noted before decoding, so the packet's time is kept even if the decoder gives no block
        // for it. The pre-skip test depends on the two first times being recorded separately.
        if (m_oResult.firstPacket == svg::kNoAudioTime)
            m_oResult.firstPacket = packet->pts;
        m_pDecoder->decode(packet->data, packet->size, flags != 0, packet->pts, ppm, out);
        for (auto& b : out) {
            if (m_oResult.firstBlock == svg::kNoAudioTime)
                m_oResult.firstBlock = b->timestamp;
            // The first block has no predecessor and is left out. Gaps and overlaps count alike: a
            // block starting 1000 ns before or after the previous end gives 1000. With fewer than
            // two blocks the value stays 0, so a test of it must also check that enough was
            // decoded.
            if (m_oResult.lastEnd != svg::kNoAudioTime)
                m_oResult.worstSeam =
                    std::max<int64_t>(m_oResult.worstSeam, std::llabs((b->timestamp - m_oResult.lastEnd).count()));
            m_oResult.lastEnd = b->timestamp + b->duration();
            m_oResult.rate = b->format.sampleRate;
            m_oResult.samples += b->nbSamples;
            // The `&=` makes a mismatch stick: one block with another layout leaves the flag false
            // for the rest of the file.
            m_oResult.layoutOk &= b->format.channels == 2 && b->format.channelsMask == 3;
            for (uint32_t j = 0; j < b->format.channels; ++j)
                for (uint32_t k = 0; k < b->nbSamples; ++k) {
                    m_oResult.sumSquares += double(b->planes[j][k]) * b->planes[j][k];
                    ++m_oResult.values;
                }
        }
    }
    // The source consults the codec model here, apart from the decoding in send(). This call and
    // getPipeDepth() answer from the same model object, so the depth reported belongs to the
    // packets the model has seen.
    const svg::Frame* sendModel(const svg::Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override
    {
        return m_pModel->send(packet, discontinuity, stop, pushPending);
    }
    uint32_t getPipeDepth() const override { return static_cast<uint32_t>(m_pModel->getPipeDepth()); }

private:
    std::unique_ptr<svg::MMSource2::CodecModel> m_pModel;
    std::unique_ptr<svg::AudioDecoder> m_pDecoder;
    Decoded& m_oResult;
};

// Demuxes the file from memory and attaches a sink to its first audio stream. If the source does
// not open or has no audio stream, the default result comes back with `opened` false, so callers
// assert on that flag before they look at the numbers.
Decoded decodeFile(const std::string& path, const std::string& mime)
{
    Decoded result;
    auto data = std::make_shared<ResAcData>(nullptr, URI::fromData(fileBytes(path), std::string(mime)), URI(), -1);
    svg::FFMPEGSource2 source;
    bool hasVideo = false, hasAudio = false;
    if (!source.open(data, ContentType(mime), std::string(), hasVideo, hasAudio, 0ms, 0, 0, -1, -1, -1, -1,
                     std::string(), std::string(), nullptr))
        return result;
    std::unique_ptr<DecodingSink> sink;
    for (size_t i = 0; i < source.streams.size(); ++i) {
        auto* audio = dynamic_cast<svg::AudioStreamInfo*>(source.streams[i]->info.get());
        // The `!sink` test keeps the first audio stream: a second sink would mix another stream's
        // blocks into the same result and replace the one already attached.
        if (audio && !sink) {
            sink = std::make_unique<DecodingSink>(*audio, result);
            source.setSink(static_cast<int32_t>(i), sink.get());
        }
    }
    if (sink)
        mediatest::playThrough(source, 20ms);
    return result;
}

// ffmpeg's own decoding to stereo float at 48 kHz.
Decoded ffmpegDecode(const std::string& path)
{
    const std::string raw =
        commandOutput("ffmpeg -nostdin -hide_banner -loglevel error -i '" + path + "' -ac 2 -ar 48000 -f f32le -");
    Decoded r;
    r.rate = 48000;
    r.opened = true;
    // The output is interleaved stereo, so n counts floats of both channels: one second gives
    // 96000 floats, hence 48000 samples per channel. The division drops an incomplete float at the
    // end.
    const size_t n = raw.size() / sizeof(float);
    const auto* f = reinterpret_cast<const float*>(raw.data());
    for (size_t i = 0; i < n; ++i)
        r.sumSquares += double(f[i]) * f[i];
    r.values = n;
    r.samples = n / 2;
    return r;
}

// `file` sets the container through its extension and, with its punctuation replaced, also names
// the test, so entries of the suite must differ in more than punctuation.
struct CodecCase {
    const char* file;
    const char* args;
    const char* mime;
};

class AudioDecoderFileTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(AudioDecoderFileTest, decodesLikeTheFFmpegProgramInLengthAndLevel)
{
    ClipFolder folder;
    const CodecCase& c = GetParam();
    const std::string path = folder.make(c.file, c.args);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.file;
    // Both results are compared in seconds and level, never sample by sample, because their rates
    // can differ: the 8 kHz mu-law file stays at its own rate on our side while ffmpeg resamples
    // it to 48 kHz.
    const Decoded ours = decodeFile(path, c.mime);
    const Decoded theirs = ffmpegDecode(path);
    ASSERT_TRUE(ours.opened) << c.file;
    // Stops here when ffmpeg produced nothing, as its level would then be 0 and the ratio below
    // would divide by it.
    ASSERT_GT(theirs.samples, 0u);
    EXPECT_TRUE(ours.layoutOk);
    // Encoder delay and padding are kept here (packets go to the decoder without their skip
    // side data), so lengths agree to about two codec frames.
    EXPECT_NEAR(ours.seconds(), theirs.seconds(), 0.05) << c.file;
    // The ratio in decibels: 0.3 dB allows about 3.5 % of difference in amplitude, enough for
    // lossy codecs but far too little for a wrong scale or a lost channel.
    EXPECT_NEAR(20 * std::log10(ours.rms() / theirs.rms()), 0.0, 0.3) << c.file;
    // A check that does not lean on ffmpeg's decoding: a sine of amplitude 0.5 has an RMS of 0.5 /
    // sqrt(2), about 0.354.
    EXPECT_NEAR(ours.rms(), 0.5 / std::sqrt(2.0), 0.03) << c.file;
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioDecoderFileTest,
                         ::testing::Values(CodecCase{"aac.m4a", "-c:a aac -b:a 128k", "audio/mp4"},
                                           CodecCase{"mp3.mp3", "-c:a libmp3lame -b:a 128k", "audio/mpeg"},
                                           CodecCase{"opus.ogg", "-c:a libopus -b:a 96k -ar 48000", "audio/ogg"},
                                           CodecCase{"ac3.ac3", "-c:a ac3 -ar 48000", "audio/ac3"},
                                           CodecCase{"eac3.mkv", "-c:a eac3 -ar 48000", "audio/x-matroska"},
                                           CodecCase{"wma.wma", "-c:a wmav2", "audio/x-ms-wma"},
                                           CodecCase{"s16.wav", "-c:a pcm_s16le", "audio/wav"},
                                           CodecCase{"s24.wav", "-c:a pcm_s24le", "audio/wav"},
                                           CodecCase{"u8.wav", "-c:a pcm_u8", "audio/wav"},
                                           CodecCase{"f32.wav", "-c:a pcm_f32le", "audio/wav"},
                                           CodecCase{"ulaw.wav", "-c:a pcm_mulaw -ar 8000", "audio/wav"},
                                           CodecCase{"alaw.wav", "-c:a pcm_alaw -ar 8000", "audio/wav"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                             // GoogleTest accepts letters, digits and underscores in parameter
                             // names, so "aac.m4a" becomes "aac_m4a". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// The time of a stream's first packet and of its first decoded block, as ffprobe reports them.
struct ProbedStart {
    // NAN marks a time that was not read: sscanf leaves its target alone when ffprobe prints no
    // number, such as for a stream without times, and a comparison with NAN cannot pass by
    // accident as one with 0 could.
    double packet = NAN;
    double frame = NAN;
};

ProbedStart probeStart(const std::string& path)
{
    ProbedStart p;
    // `csv=p=0` drops the section name so that the line starts with the number sscanf expects. The
    // interval '%+#1' ends the reading after one packet, which limits both queries to the start of
    // the stream.
    const std::string q = "ffprobe -v error -select_streams a:0 -of csv=p=0 ";
    std::sscanf(commandOutput(q + "-show_entries packet=pts_time -read_intervals '%+#1' '" + path + "'").c_str(), "%lf",
                &p.packet);
    std::sscanf(commandOutput(q + "-show_entries frame=pts_time -read_intervals '%+#1' '" + path + "'").c_str(), "%lf",
                &p.frame);
    return p;
}

// Opus starts with samples the decoder drops (the pre-skip, 312 at 48 kHz from libopus): the
// first block is timed at its first kept sample, where ffprobe's decoding puts it, and not at
// its packet's time 6.5 ms earlier (which played the sound early).
TEST(FFMPEGAudioDecoderTest, theFirstBlockIsTimedAtItsFirstKeptSampleAfterTheCodecsPreSkip)
{
    ClipFolder folder;
    // The tolerance goes with the container: WebM stores times in whole milliseconds, so the 6.5
    // ms offset cannot be met more closely than 1 ms there, while Ogg counts samples.
    struct {
        CodecCase c;
        double tick; // the container's time resolution
    } cases[] = {{{"opus.ogg", "-c:a libopus -ar 48000", "audio/ogg"}, 1e-4},
                 {{"opus.webm", "-c:a libopus -ar 48000", "audio/webm"}, 1e-3}};
    for (const auto& [c, tick] : cases) {
        const std::string path = folder.make(c.file, c.args);
        ASSERT_FALSE(path.empty()) << c.file;
        const Decoded ours = decodeFile(path, c.mime);
        const ProbedStart theirs = probeStart(path);
        ASSERT_TRUE(ours.opened) << c.file;
        ASSERT_NE(ours.firstBlock, svg::kNoAudioTime) << c.file;
        ASSERT_FALSE(std::isnan(theirs.frame)) << c.file;
        EXPECT_NEAR(double(ours.firstPacket.count()) / 1e9, theirs.packet, 1e-4) << c.file;
        EXPECT_NEAR(double(ours.firstBlock.count()) / 1e9, theirs.frame, tick) << c.file;
        // 312 samples at 48 kHz last 6.5 ms; asking for more than 6 ms leaves room for rounded
        // times, yet fails if the block is stamped with its packet's time. This holds whatever
        // ffprobe reports for the frame.
        EXPECT_GT(double(ours.firstBlock.count()) / 1e9, theirs.packet + 0.006) << c.file;
        EXPECT_GT(ours.firstBlock, ours.firstPacket) << c.file;
    }
}

// Containers whose packet times are rounded (AC-3 and AAC in MPEG-TS at 44.1 kHz: a frame lasts
// 3134.69 or 2089.8 ticks of 90 kHz) give times a little off the samples' own time line: each
// block follows on from the one before, the rounding is not taken for codec-dropped samples (it
// was, doubling the offset block after block into jumps of up to 20 ms).
TEST(FFMPEGAudioDecoderTest, blocksFollowOnSeamlesslyWhenTheContainersTimesAreRounded)
{
    ClipFolder folder;
    // At 48 kHz an AC-3 frame of 1536 samples lasts exactly 2880 ticks of 90 kHz, so the last case
    // has no rounding and serves as the control for the other two.
    const CodecCase cases[] = {{"ac3-44k.ac3", "-c:a ac3", "audio/ac3"},
                               {"aac-44k.ts", "-c:a aac -ac 6", "video/mp2t"},
                               {"ac3-48k.ac3", "-c:a ac3 -ar 48000", "audio/ac3"}};
    for (const CodecCase& c : cases) {
        const std::string path = folder.make(c.file, c.args);
        ASSERT_FALSE(path.empty()) << c.file;
        const Decoded ours = decodeFile(path, c.mime);
        ASSERT_TRUE(ours.opened) << c.file;
        // Guards the seam check from passing emptily, since `worstSeam` is also 0 when no more
        // than one block came out.
        EXPECT_GT(ours.seconds(), 0.9) << c.file;
        // The limit is 1 microsecond. An AC-3 frame of 3134.69 ticks rounded to 3135 is off by
        // 0.31 tick, about 3.4 microseconds, so blocks stamped straight from the packet times
        // would exceed it; what remains allowed is nanosecond rounding of the durations.
        EXPECT_LE(ours.worstSeam, 1000) << c.file;
    }
}

// ---- PCM headers -----------------------------------------------------------------------------

std::vector<uint8_t> waveHeader(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t blockAlign, uint32_t bits)
{
    // The layout is that of WAVEFORMATEX, little-endian whatever the host. The average byte rate
    // at offset 8 and the extra size at 16 stay 0. The 32-bit rate is written as two halves: 96000
    // (0x17700) becomes 0x7700 at 4 and 1 at 6.
    std::vector<uint8_t> h(18, 0);
    auto le16 = [&](size_t at, uint32_t v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    le16(0, tag);
    le16(2, channels);
    le16(4, rate & 0xFFFF);
    le16(6, rate >> 16);
    le16(12, blockAlign);
    le16(14, bits);
    return h;
}

// The channel count is derived from the mask and written to both the description and the header,
// so the two agree and a table row can provoke a bad count through its mask alone.
svg::AudioStreamInfo pcmInfo(uint32_t tag, uint64_t mask, uint32_t blockAlign, uint32_t bits, uint32_t rate = 48000)
{
    svg::AudioStreamInfo info(QOV_CODEC_PCM);
    info.sampleRate = rate;
    info.channelMask = mask;
    info.channels = svg::AudioFormat::getNumChannels(mask);
    info.extraData = waveHeader(tag, info.channels, rate, blockAlign, bits);
    return info;
}

struct HeaderCase {
    uint32_t tag;
    uint64_t mask;
    uint32_t blockAlign;
    uint32_t bits;
    bool ok;
    const char* alert; // empty: none
};

TEST(PCMAudioDecoderTest, headerChecks)
{
    // For 16-bit stereo the minimum block align is 2 x 2 = 4 bytes. An align of 2 is below it, 5
    // reaches it but does not divide by two channels, and 6 divides into 3 bytes per sample, which
    // 16-bit samples cannot have. The refused rows keep their other fields valid so that each
    // reaches the check it is meant for.
    const HeaderCase cases[] = {
        {1, 3, 4, 16, true, ""},
        {1, 3, 0, 16, true, ""},           // block align 0 becomes the minimum
        {1, 3, 6, 24, true, ""},           // 24-bit in 3-byte containers
        {1, 3, 8, 24, true, ""},           // 24-bit in 4-byte containers
        {1, 3, 2, 8, true, ""},            // 8-bit stereo
        {3, 3, 8, 32, true, ""},           // float
        {0, 4, 2, 16, true, ""},           // tag 0
        {2, 3, 4, 16, false, ""},          // ADPCM tag: refused without an alert
        {3, 3, 4, 16, false, "PCMAudioDecoder: Only 32-bit is supported for float samples"},
        {1, 0, 4, 16, false, "PCMAudioDecoder: Unsupported number of channels"},
        {1, 3, 4, 12, false, "PCMAudioDecoder: Unsupported number of bits per sample: 12"},
        {1, 3, 2, 16, false, "PCMAudioDecoder: Unsupported block align: 2, min is 4"},
        {1, 3, 5, 16, false, "PCMAudioDecoder: Unsupported block align: 5, not a multiple of the number of channels"},
        {1, 4, 3, 16, false, "PCMAudioDecoder: Unsupported sample align for format: 3"}, // mono
        {1, 3, 6, 16, false, "PCMAudioDecoder: Unsupported sample align for format: 3"},
        {1, 3, 4, 8, false, "PCMAudioDecoder: Unsupported sample align for format: 2"},
        {1, 0x1FF, 18, 16, false, ""}, // nine channels
    };
    for (const HeaderCase& c : cases) {
        // A new capture for each row, made before the decoder, keeps an alert of one row from
        // satisfying the next.
        LogCapture log(svg::loggerName(svg::MEDIA));
        svg::PCMAudioDecoder dec(3);
        EXPECT_EQ(dec.init(pcmInfo(c.tag, c.mask, c.blockAlign, c.bits), nullptr), c.ok)
            << c.tag << " " << c.mask << " " << c.blockAlign << " " << c.bits;
        const std::string text = log.text();
        // An empty alert is read in two ways: on a refused row it demands that the decoder logged
        // nothing under its name, while on an accepted row the log is not examined.
        if (*c.alert) {
            EXPECT_NE(text.find(c.alert), std::string::npos) << text;
        } else if (!c.ok) {
            EXPECT_EQ(text.find("PCMAudioDecoder"), std::string::npos) << text;
        }
    }
    // A header shorter than 18 bytes.
    svg::AudioStreamInfo info = pcmInfo(1, 3, 4, 16);
    // One byte short, with every remaining field valid, so that the length alone can cause the
    // refusal.
    info.extraData.resize(17);
    svg::PCMAudioDecoder dec(3);
    EXPECT_FALSE(dec.init(info, nullptr));
}

TEST(PCMAudioDecoderTest, twentyFourBitSamplesInThreeBytesAreConvertedOnBothChannels)
{
    svg::PCMAudioDecoder dec(3);
    ASSERT_TRUE(dec.init(pcmInfo(1, 3, 6, 24), nullptr));
    // The block align of 6 bytes shared by two channels gives 3 bytes per sample.
    EXPECT_EQ(dec.sampleAlign(), 3u);
    // Left 0x400000 (+0.5), right 0xC00000 (-0.5), then left 0x000001, right 0xFFFFFF.
    const uint8_t data[12] = {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    // Samples are little-endian and scaled by 2^23 = 8388608: 0x400000 is 4194304, hence 0.5, and
    // 0xC00000 has its sign bit set and reads as -4194304, hence -0.5. The second pair is plus and
    // minus one step, which would be lost if the low byte were dropped or the sign not extended.
    std::vector<svg::RawAudioBufferPtr> out;
    dec.decode(data, sizeof data, false, ticks(0), 0, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0]->nbSamples, 2u);
    EXPECT_FLOAT_EQ(out[0]->planes[0][0], 0.5f);
    EXPECT_FLOAT_EQ(out[0]->planes[1][0], -0.5f);
    EXPECT_FLOAT_EQ(out[0]->planes[0][1], 1.0f / 8388608.0f);
    EXPECT_FLOAT_EQ(out[0]->planes[1][1], -1.0f / 8388608.0f);
}

TEST(PCMAudioDecoderTest, blocksFollowOnWithin20msAndStartANewTimeLineBeyondOrAtADiscontinuity)
{
    svg::PCMAudioDecoder dec(3);
    ASSERT_TRUE(dec.init(pcmInfo(1, 3, 4, 16), nullptr));
    std::vector<uint8_t> packet(480 * 4, 0); // 10 ms
    // Each step builds on the time line left by the one before. After the first block 10 ms is
    // expected, so a packet at 29 ms is stamped 10, and one at 1 ms is stamped 20. With 30
    // expected, a packet at 50 is exactly 20 ms off and is taken as it stands. The last is just 5
    // ms off the expected 60 and would be moved there but for its discontinuity.
    struct Step {
        int64_t pts;
        bool discontinuity;
        int64_t stamped;
    } steps[] = {
        {0, false, 0},
        {10000000 + 19000000, false, 10000000}, // 19 ms off: moved onto the expected time
        {20000000 - 19000000, false, 20000000},
        {30000000 + 20000000, false, 50000000}, // 20 ms off: a new time line
        {60000000 + 5000000, true, 65000000},   // a discontinuity takes the packet's time
    };
    for (const Step& s : steps) {
        std::vector<svg::RawAudioBufferPtr> out;
        dec.decode(packet.data(), uint32_t(packet.size()), s.discontinuity, ticks(s.pts), 0, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->timestamp.count(), s.stamped) << s.pts;
        EXPECT_EQ(out[0]->duration().count(), 10000000);
    }
}

TEST(PCMAudioDecoderTest, aMixLayoutChangeRebuildsTheConverterAtTheNextPacket)
{
    svg::PCMAudioDecoder dec(3);
    ASSERT_TRUE(dec.init(pcmInfo(1, 3, 4, 16), nullptr));
    // 96 samples last 2 ms at 48 kHz, so the second packet, at 2000000 ns, continues the first and
    // the layout is the one thing that changes. `out` is not cleared in between because decode()
    // appends to it.
    std::vector<uint8_t> packet(96 * 4, 0x10);
    std::vector<svg::RawAudioBufferPtr> out;
    dec.decode(packet.data(), uint32_t(packet.size()), false, ticks(0), 0, out);
    dec.setMixChannels(0x3F);
    dec.decode(packet.data(), uint32_t(packet.size()), false, ticks(2000000), 0, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->format.channels, 2u);
    EXPECT_EQ(out[1]->format.channels, 6u);
    EXPECT_EQ(out[1]->format.channelsMask, 0x3Fu);
    EXPECT_NE(out[1]->planes[5], nullptr);
}

TEST(PCMAudioDecoderTest, planarInputOfTheMixLayoutPassesThroughUnchanged)
{
    svg::PCMAudioDecoder dec(3);
    ASSERT_TRUE(dec.initPlanar(svg::AudioFormat{44100, 2, 3}));
    float l[3] = {0.1f, 0.2f, 0.3f}, r[3] = {-0.1f, -0.2f, -0.3f};
    const float* planes[2] = {l, r};
    std::vector<svg::RawAudioBufferPtr> out;
    // After initPlanar() the arguments of decode() change meaning: the data pointer is an array of
    // one float pointer per channel, and the size counts samples per channel, here 3, not bytes.
    dec.decode(reinterpret_cast<const uint8_t*>(planes), 3, false, ticks(0), 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->format.sampleRate, 44100u);
    EXPECT_EQ(out[0]->planes[1][2], -0.3f);
    EXPECT_NE(out[0]->planes[0], l); // the block owns its samples
    svg::PCMAudioDecoder wide(3);
    // Nine channels are refused on this path as they are by the header checks.
    EXPECT_FALSE(wide.initPlanar(svg::AudioFormat{48000, 9, 0x1FF}));
}

// ---- FFmpeg decoder ---------------------------------------------------------------------------

TEST(FFMPEGAudioDecoderTest, anAACPacketWithoutAFrameGives1024SamplesOfSilence)
{
    svg::AudioStreamInfo info(QOV_CODEC_AAC);
    info.sampleRate = 48000;
    info.channels = 2;
    info.channelMask = 3;
    info.extraData = {0x11, 0x90}; // AAC LC, 48 kHz, stereo
    svg::FFMPEGAudioDecoder dec(3);
    ASSERT_TRUE(dec.init(info, nullptr));
    const uint8_t junk[7] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    std::vector<svg::RawAudioBufferPtr> out;
    dec.decode(junk, sizeof junk, false, ticks(1000000000), 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->nbSamples, 1024u);
    EXPECT_EQ(out[0]->timestamp.count(), 1000000000);
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t k = 0; k < 1024; ++k)
            ASSERT_EQ(out[0]->planes[j][k], 0.0f);
    // The time line goes on after it.
    dec.decode(junk, sizeof junk, false, ticks(1000000000 + 21000000), 0, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]->timestamp.count(), 1000000000 + 1024 * 1000000000LL / 48000);
}

TEST(FFMPEGAudioDecoderTest, streamsWithoutRateOrAACWithoutConfigurationAreRefused)
{
    svg::AudioStreamInfo aac(QOV_CODEC_AAC);
    aac.sampleRate = 48000;
    aac.channels = 2;
    // One decoder takes all three attempts, so each init starts from what the previous refusal
    // left behind, and the final check confirms that none of them left a codec open.
    svg::FFMPEGAudioDecoder dec(3);
    EXPECT_FALSE(dec.init(aac, nullptr)); // no extradata, no profile
    svg::AudioStreamInfo mp3(QOV_CODEC_MP3);
    mp3.channels = 2;
    EXPECT_FALSE(dec.init(mp3, nullptr)); // no rate
    // Rate and channels are given this time, so what is refused is the video codec itself.
    svg::AudioStreamInfo h264(QOV_CODEC_H264);
    h264.sampleRate = 48000;
    h264.channels = 2;
    EXPECT_FALSE(dec.init(h264, nullptr));
    EXPECT_FALSE(dec.isOpen());
}

} // namespace
