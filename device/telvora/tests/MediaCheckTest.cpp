/*
 * Tests the media check at three levels: the JSON builder called directly, the player program run
 * with -mediacheck on clips that ffmpeg generates, and checkMediaForPlayer called in process on
 * bytes held in data URIs. The program tests share one fixture: a clip is made in its scratch
 * folder, the player runs from that folder, and single fields are pulled from the JSON it prints.
 * Verdicts are read from that JSON, because the exit status is expected to be 0 for accepted,
 * rejected and unreadable files alike.
 */
#include "device/telvora/MediaCheck.h"

#include "TelvoraTestSupport.h"
#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "utils/JSON.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace telvoratest;

namespace {

struct EscapeCase {
    const char* name;
    std::string text;
};

class MediaCheckJSONTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(MediaCheckJSONTest, everyTextStaysValidJSONAndReadsBackUnchanged)
{
    const std::string& t = GetParam().text;
    // The description gets the prefix "d " so that it differs from the error; two swapped fields
    // would fail the comparisons.
    std::string out = mediaCheckJSON(false, t, "d " + t, 1.5);
    JSON::Ptr v = JSON::parse(out);
    ASSERT_TRUE(v) << out;
    // The lines below dereference what get returns, so a missing key has to end the test here.
    ASSERT_NE(v->get("error"), nullptr);
    EXPECT_EQ(static_cast<const std::string&>(*static_cast<const JSONString*>(v->get("error"))), t);
    EXPECT_EQ(static_cast<const std::string&>(*static_cast<const JSONString*>(v->get("description"))), "d " + t);
    // 1.5 has an exact binary form, so it can be compared for equality after its trip through
    // text.
    EXPECT_EQ(static_cast<double>(*v->get("dur")), 1.5);
    EXPECT_FALSE(static_cast<bool>(*v->get("ok")));
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaCheckJSONTest,
                         ::testing::Values(EscapeCase{"plain", "No media found"}, EscapeCase{"quote", "say \"hi\""},
                                           EscapeCase{"backslash", "C:\\clips\\a.mp4"},
                                           EscapeCase{"controls", std::string("tab\tnew\nline\x01\x1f")},
                                           EscapeCase{"utf8", "Überblendung"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaCheckJSONTest, keepsTheFourKeysInTheirLayout)
{
    // The whole text is compared, so key order, tabs and the final newline all count; 2.0 is
    // expected to print as 2.
    EXPECT_EQ(mediaCheckJSON(true, "", "mov", 2.0),
              "{\n\t\"ok\": true,\n\t\"error\": \"\",\n\t\"description\": \"mov\",\n"
              "\t\"dur\": 2\n}\n");
}

// Clips made with ffmpeg in a scratch folder, checked by the program itself.
class MediaCheckProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test starts without its
        // tools.
        if (!have("ffmpeg") || !have("ffprobe") || !have("jq"))
            GTEST_SKIP() << "needs ffmpeg, ffprobe and jq";
    }
    bool make(const std::string& name, const std::string& args)
    {
        // Neither args nor name is quoted: the shell has to split args into words, and so a name
        // must hold no blanks or shell characters. ffmpeg applies options to the output file that
        // follows them, hence the name comes last.
        return run("cd " + quote(dir.path()) + " && ffmpeg -v error -y " + args + " " + name + " </dev/null").status ==
               0;
    }
    Outcome check(const std::string& args)
    {
        // Standard error is dropped so that the captured output holds only what the check prints
        // for its caller.
        return run("cd " + quote(dir.path()) + " && " + quote(player()) + " -mediacheck " + args + " 2>/dev/null");
    }
    std::string jq(const Outcome& r, const std::string& filter)
    {
        Scratch tmp;
        // The output goes through a file, so its quotes and newlines need no care in the shell
        // command. Output that is not JSON yields no "true" or "false" from jq, so a test of .ok
        // also tests that the text parses.
        std::string f = tmp.write("out.json", r.out);
        std::string v = run("jq -r " + quote(filter) + " " + quote(f)).out;
        while (!v.empty() && v.back() == '\n')
            v.pop_back();
        return v;
    }
    Scratch dir;
};

TEST_F(MediaCheckProgramTest, anH264ClipWithAACIsAcceptedWithFfprobesDuration)
{
    ASSERT_TRUE(
        make("clip.mp4",
             "-f lavfi -i testsrc=duration=2 -f lavfi -i sine=duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac"));
    Outcome r = check("clip.mp4");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(jq(r, ".ok"), "true") << r.out;
    EXPECT_EQ(jq(r, ".error"), "");
    // AAC is coded in whole frames, so the clip need not last exactly the 2 seconds asked for;
    // ffprobe's figure is the reference instead.
    double probed =
        std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(dir.file("clip.mp4"))).out);
    EXPECT_NEAR(std::stod(jq(r, ".dur")), probed, 0.05);
    // testsrc and sine default to 320x240 and one channel, which is where these figures come from.
    EXPECT_EQ(jq(r, ".description"), "H.264 320x240 + AAC mono") << r.out;
}

struct VerdictCase {
    const char* name;
    const char* file;
    const char* make;  // ffmpeg arguments before the file name
    const char* check; // arguments before the file name
    const char* ok;
    const char* error;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class MediaCheckVerdictTest : public MediaCheckProgramTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(MediaCheckVerdictTest, theFirstVideoStreamDecidesElseTheAudio)
{
    const VerdictCase& c = GetParam();
    ASSERT_TRUE(make(c.file, c.make));
    Outcome r = check(std::string(c.check) + " " + c.file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(jq(r, ".ok"), c.ok) << r.out;
    EXPECT_EQ(jq(r, ".error"), c.error) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaCheckVerdictTest,
    ::testing::Values(
        VerdictCase{"rejectedVideoDecidesOverGoodAudio", "v.mkv",
                    "-f lavfi -i testsrc=duration=1 -f lavfi -i sine=duration=1 -c:v ffv1 -c:a aac", "", "false",
                    "Video codec not supported: FFmpeg video codec #1."},
        VerdictCase{"audioOnlyAccepted", "a.m4a", "-f lavfi -i sine=duration=1 -c:a aac", "", "true", ""},
        VerdictCase{"audioOnlyRejected", "a.wav", "-f lavfi -i sine=duration=1 -c:a pcm_alaw", "", "false",
                    "Audio file has 1 channels at 44100Hz. Maximum sample rate 8000Hz for codec G.711-A-law "
                    "supported."},
        VerdictCase{"tooLargeForTheFirstModel", "big.mp4",
                    "-f lavfi -i testsrc=duration=0.2:size=2560x1440 -c:v libx264 -pix_fmt yuv420p -preset ultrafast",
                    "", "false", "File resolution is 2560x1440. Width and height cannot exceed 2048."},
        VerdictCase{
            "tooFastForTheFirstModel", "hd60.mp4",
            "-f lavfi -i testsrc=duration=0.2:size=1920x1080:rate=60 -c:v libx264 -pix_fmt yuv420p -preset ultrafast",
            "", "false",
            "File frame rate is 60.00fps. Frame rate cannot exceed  30.12fps with a resolution of 1920x1080 "
            "for codec H.264."},
        VerdictCase{
            "fastIsFineForTheSecondModel", "hd60.mp4",
            "-f lavfi -i testsrc=duration=0.2:size=1920x1080:rate=60 -c:v libx264 -pix_fmt yuv420p -preset ultrafast",
            "-t LP3", "true", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaCheckProgramTest, anUnreadableFileCannotBeOpenedAndStillPrintsValidJSON)
{
    dir.write("noise.mp4", std::string(4096, '\x5a'));
    for (const char* f : {"missing.mp4", "noise.mp4"}) {
        Outcome r = check(f);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(jq(r, ".ok"), "false") << r.out;
        EXPECT_EQ(jq(r, ".dur"), "0") << r.out;
    }
    // The exact text is pinned only for the missing file; for noise the loop asks just for a false
    // verdict and a zero duration.
    EXPECT_EQ(jq(check("missing.mp4"), ".error"), "Cannot open media");
}

TEST_F(MediaCheckProgramTest, withoutAFileNothingIsPrinted)
{
    // The three rows are no arguments, an option without its value, and options whose values must
    // not be mistaken for a file name.
    for (const char* args : {"", "-d", "-t LP2 -m video/mp4"}) {
        Outcome r = check(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST_F(MediaCheckProgramTest, theWorkDirectoryResolvesTheFileName)
{
    std::filesystem::create_directories(dir.file("sub"));
    ASSERT_TRUE(make("sub/a.m4a", "-f lavfi -i sine=duration=1 -c:a aac"));
    // Started from /, the player can find the bare name a.m4a only through -d; check() would
    // change into the scratch folder first.
    Outcome r = run("cd / && " + quote(player()) + " -mediacheck -d " + quote(dir.file("sub")) + " a.m4a 2>/dev/null");
    EXPECT_EQ(jq(r, ".ok"), "true") << r.out;
}

TEST_F(MediaCheckProgramTest, theCheckReadsThroughAnyAccessorAndFindsNoMediaInNoise)
{
    ASSERT_TRUE(
        make("c.mp4", "-f lavfi -i testsrc=duration=1:size=64x48 -c:v libx264 -pix_fmt yuv420p -preset ultrafast"));
    std::string bytes = readFile(dir.file("c.mp4"));
    // Shorter than one read: the probe meets the end and asks again, where a data accessor has
    // closed itself and would start over (the check never ended).
    ASSERT_TRUE(make("s.wav", "-f lavfi -i sine=duration=0.1:sample_rate=8000 -c:a pcm_alaw"));
    // 0.1 s at 8000 Hz is 800 samples of one byte each in A-law, so the file is little more than
    // 800 bytes.
    std::string wav = readFile(dir.file("s.wav"));
    // The factory is given a pointer to cfg, so cfg is declared first and outlives it.
    ResourceFactoryConfig cfg;
    cfg.enable = false;
    cfg.tempDir = dir.file("tmp/");
    ResourceFactory factory(&cfg, "");
    // found: the demux source opened the bytes; noise cannot be opened, which the check reports
    // as video it cannot play.
    struct Case {
        std::string bytes;
        const char* mime;
        bool found, video, audio;
    };
    for (const Case& c : {Case{bytes, "video/mp4", true, true, false}, Case{wav, "audio/x-wav", true, false, true},
                          Case{std::string(8192, '\x37'), "video/mp4", false, true, false}}) {
        URI uri = URI::fromData(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()), c.mime);
        auto res = factory.newResAc(uri, URI::Empty, -1, ResourceOptions());
        bool videoOK, hasVideo, audioOK, hasAudio, warning;
        std::string videoMessage, audioMessage, description;
        svg::ClockValue duration;
        int width, height;
        // The call returns true even for noise; whether the media can play is told by the flags
        // alone.
        EXPECT_TRUE(checkMediaForPlayer(TargetModel2, res, ContentType(c.mime), videoOK, hasVideo, videoMessage,
                                        audioOK, hasAudio, audioMessage, description, duration, warning, width,
                                        height));
        EXPECT_EQ(hasVideo, c.video);
        // For noise this is true && false: video is reported as present but not as playable.
        EXPECT_EQ(videoOK, c.video && c.found);
        EXPECT_EQ(hasAudio, c.audio);
        EXPECT_EQ(audioOK, c.audio);
        if (c.found) {
            // Ticks are nanoseconds here: the 0.1 s sound is about 100000000 ticks, and the factor
            // 1e-9 turns that back into seconds.
            EXPECT_NEAR(static_cast<double>(duration.ticks.count()) * 1e-9, c.audio ? 0.1 : 1.0, 0.05);
        } else {
            EXPECT_EQ(videoMessage, "File format not supported.");
        }
    }
}

} // namespace
