/*
 * Checks how the first bytes of a file are turned into a media type, and how that finding is
 * weighed against the type a server gave. Small builders make the openings of ISO media, transport
 * stream and Ogg files byte by byte, and sniff() hands them to svg::sniffMediaSignature. One table
 * of cases checks the signature itself; a second passes the signature with a served type to
 * svg::playedType and checks the resulting type and whether it was changed. The single tests at
 * the end cover the wording for Ogg files, svg::unlikeSignature and the limit on the bytes looked
 * at.
 */
#include "device/svglib/media/MediaSignature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using svg::MediaSignature;

namespace {

// The length is passed on its own because many signatures hold NUL bytes, at which a string made
// from the bare pointer would end. It must not exceed the literal's own length; a smaller value
// cuts the sample short.
std::string bytes(const char* text, size_t n)
{
    return std::string(text, n);
}

// An ISO media file's start: a `ftyp` box of the major brand and the compatible brands.
std::string ftyp(const std::string& major, const std::string& compatible = "")
{
    // The 16 bytes are the size field, the box type, the major brand and the minor version, four
    // each. With the compatible brands "isomiso2avc1mp41" the box has 16 + 16 = 32 bytes; with
    // none it has 16.
    const uint32_t size = uint32_t(16 + compatible.size());
    // Box sizes are stored with the highest byte first, so 32 becomes 00 00 00 20.
    std::string b = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    // The four NULs are the minor version. An empty `mdat` box of eight bytes follows, so that the
    // data goes on after the brand list and a reader has to stop at the size given in the `ftyp`
    // box.
    return b + "ftyp" + major + std::string(4, '\0') + compatible + std::string("\0\0\0\x08mdat", 8);
}

// Three transport stream packets of `packet` bytes (192: with the four-byte time code first).
std::string transport(size_t packet)
{
    // The filling is 0xFF, which is not the sync byte, so 0x47 stands at the packet starts alone.
    std::string b(packet * 3, '\xFF');
    // The sync bytes land at 0, 188 and 376 for plain packets, and at 4, 196 and 388 for packets
    // with a time code.
    for (size_t i = 0; i < 3; ++i)
        b[i * packet + (packet == 192 ? 4 : 0)] = 0x47;
    return b;
}

// An Ogg page of one packet: the stream's first page (`first`) or a later one.
std::string oggPage(const std::string& packet, bool first = true)
{
    // The capture pattern and version take five bytes, the flags one, and the 20 NULs stand for
    // the granule position, serial number, page number and checksum. All pages made here thus have
    // the same serial number and a checksum of zero, so a sniffer that verified checksums or told
    // streams apart by serial number would not pass these cases.
    std::string page = std::string("OggS\0", 5) + char(first ? 0x02 : 0x00) + std::string(20, '\0');
    std::string lacing;
    size_t left = packet.size();
    // A packet's length is written as a run of 255s closed by a smaller value: 1000 bytes give
    // 255, 255, 255, 235. The loop runs at least once and goes on after a 255, so an empty packet
    // gives a single 0 and one of 255 bytes gives 255, 0. Without that closing value the packet
    // would count as continued on the next page.
    do {
        const size_t n = left < 255 ? left : 255;
        lacing += char(n);
        left -= n;
    } while (lacing.back() == char(255));
    // The number of lacing values has to fit in one byte, so a packet may have at most 254 * 255 +
    // 254 = 65024 bytes.
    return page + char(lacing.size()) + lacing + packet;
}

// These are the starts of the codecs' identification headers, padded with filler. The explicit
// lengths keep the NULs inside the literals, and each packet is under 255 bytes, so it takes one
// lacing value: this one has 10 + 32 = 42 bytes.
const std::string kTheora = std::string("\x80theora\x03\x02\x01", 10) + std::string(32, '\x01');
const std::string kVorbis = std::string("\x01vorbis\0\0\0\0\x02", 12) + std::string(18, '\x01');
const std::string kOpus = std::string("OpusHead\x01\x02", 10) + std::string(9, '\0');
const std::string kVP8 = std::string("OVP80\x01\x01\0", 8) + std::string(18, '\x01');
// A skeleton stream describes the other streams and carries neither sound nor pictures, so it must
// not settle the type of the file by itself.
const std::string kSkeleton = std::string("fishead\0\x03\0", 10) + std::string(54, '\0');

// An empty string still gives a valid pointer, with a size of 0; the `empty` case relies on that.
MediaSignature sniff(const std::string& b)
{
    return svg::sniffMediaSignature(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

struct SniffCase {
    // Used as the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Held as a std::string and not as a C string, since the samples contain NULs.
    std::string bytes;
    const char* mime; // null: not recognised
};

class MediaSignatureSniff : public testing::TestWithParam<SniffCase> {};

TEST_P(MediaSignatureSniff, namesTheFormatOfTheFirstBytes)
{
    const MediaSignature s = sniff(GetParam().bytes);
    // For unknown bytes the signature must convert to false. The mime is streamed only if that
    // fails, to show which format was wrongly named.
    if (!GetParam().mime) {
        EXPECT_FALSE(s) << s.mime;
        return;
    }
    // Fatal on failure, because the lines below read the signature's strings and strlen must not
    // get a null pointer.
    ASSERT_TRUE(s);
    // The comparison is exact, including case: the signature says video/MP2T, while the played
    // type in the later table reads video/mp2t.
    EXPECT_STREQ(s.mime, GetParam().mime);
    EXPECT_NE(std::strlen(s.what), 0u);
}

// Many rows come in near pairs that differ in the deciding bytes. A generic mif1 major brand is
// HEIF or AVIF by its compatible brands. The 377 bytes of `twoTransportPackets` end right after
// the third sync byte, at 376, whereas `brokenTransportStream` has an x at 188. A bit rate index
// of 9 (0x90) makes an MPEG audio frame, 15 (0xF0) does not. `oggPageCut` keeps the 28 bytes of
// header and lacing and two of the packet, too few to name the codec. In `oggTheoraPastTheWindow`
// the Theora page starts at 47 + 1031 = 1078.
INSTANTIATE_TEST_SUITE_P(
    Formats, MediaSignatureSniff,
    testing::Values(SniffCase{"mp4", ftyp("isom", "isomiso2avc1mp41"), "video/mp4"},
                    SniffCase{"m4a", ftyp("M4A ", "M4A mp42isom"), "video/mp4"},
                    SniffCase{"quicktime", ftyp("qt  ", "qt  "), "video/quicktime"},
                    SniffCase{"quicktimeWithoutFtyp", bytes("\0\0\0\x10moov\0\0\0\0\0\0\0\0", 16), "video/quicktime"},
                    SniffCase{"heic", ftyp("heic", "mif1heic"), "image/heif"},
                    SniffCase{"heifGeneric", ftyp("mif1", "mif1heic"), "image/heif"},
                    SniffCase{"avif", ftyp("avif", "avifmif1miaf"), "image/avif"},
                    SniffCase{"avifUnderGenericBrand", ftyp("mif1", "mif1avifmiaf"), "image/avif"},
                    SniffCase{"heifOfAnotherMakersBrand", ftyp("MiHE", "MiHEmiafmif1heic"), "image/heif"},
                    SniffCase{"clipListingNoPictureBrand", ftyp("mp42", "mp42isomavc1"), "video/mp4"},
                    SniffCase{"matroska", bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20),
                              "video/x-matroska"},
                    SniffCase{"webm", bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16), "video/webm"},
                    SniffCase{"transportStream", transport(188), "video/MP2T"},
                    SniffCase{"timecodedTransportStream", transport(192), "video/MP2T"},
                    SniffCase{"twoTransportPackets", transport(188).substr(0, 377), "video/MP2T"},
                    SniffCase{"oneTransportPacket", std::string("\x47") + std::string(100, '\x10'), nullptr},
                    SniffCase{"brokenTransportStream",
                              std::string("\x47") + std::string(187, 'x') + "x" + std::string(200, 'x'), nullptr},
                    SniffCase{"programStream", bytes("\0\0\x01\xBA\x44\0\x04\0\x04\x01", 10), "video/MP2P"},
                    SniffCase{"mpegVideo", bytes("\0\0\x01\xB3\x14\0\xF0\x13", 8), "video/mpeg"},
                    SniffCase{"avi", bytes("RIFF\0\0\0\0AVI LIST", 16), "video/x-msvideo"},
                    SniffCase{"wav", bytes("RIFF\0\0\0\0WAVEfmt ", 16), "audio/x-wav"},
                    SniffCase{"webp", bytes("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
                    SniffCase{"riffOfAnotherKind", bytes("RIFF\0\0\0\0CDXA", 12), nullptr},
                    SniffCase{"id3", bytes("ID3\x04\0\0\0\0\0\x10", 10), "audio/mpeg"},
                    SniffCase{"mpegAudioFrame", bytes("\xFF\xFB\x90\x64\0\0", 6), "audio/mpeg"},
                    SniffCase{"adts", bytes("\xFF\xF1\x50\x80\x02\x1F\xFC", 7), "audio/aac"},
                    SniffCase{"mpegAudioBadBitRate", bytes("\xFF\xFB\xF0\x64\0\0", 6), nullptr},
                    SniffCase{"ogg", bytes("OggS\0\x02\0\0", 8), "audio/ogg"},
                    SniffCase{"oggTheoraAndVorbis", oggPage(kTheora) + oggPage(kVorbis), "video/ogg"},
                    SniffCase{"oggVorbisThenTheora", oggPage(kVorbis) + oggPage(kTheora), "video/ogg"},
                    SniffCase{"oggSkeletonThenTheora", oggPage(kSkeleton) + oggPage(kTheora), "video/ogg"},
                    SniffCase{"oggVP8", oggPage(kVP8), "video/ogg"},
                    SniffCase{"oggOpus", oggPage(kOpus), "audio/ogg"},
                    SniffCase{"oggVorbis", oggPage(kVorbis) + oggPage(kTheora, false), "audio/ogg"},
                    // A stream's first page only after other pages is no stream of the file.
                    SniffCase{"oggTheoraPastTheHeaderPages", oggPage(kOpus) + oggPage(kOpus, false) + oggPage(kTheora),
                              "audio/ogg"},
                    SniffCase{"oggTheoraPastTheWindow",
                              oggPage(kOpus) + oggPage(std::string(1000, '\x01')) + oggPage(kTheora), "audio/ogg"},
                    SniffCase{"oggPageCut", oggPage(kTheora).substr(0, 30), "audio/ogg"},
                    SniffCase{"flac", bytes("fLaC\0\0\0\x22", 8), "audio/flac"},
                    SniffCase{"png", bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "image/png"},
                    SniffCase{"jpeg", bytes("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "image/jpeg"},
                    SniffCase{"gif", bytes("GIF89a\x01\0\x01\0", 10), "image/gif"},
                    SniffCase{"jpegXLCodestream", bytes("\xFF\x0A\xFA\x7F", 4), "image/jxl"},
                    SniffCase{"jpegXLContainer", bytes("\0\0\0\x0CJXL \r\n\x87\n", 12), "image/jxl"},
                    SniffCase{"pdf", bytes("%PDF-1.7\n", 9), "application/pdf"},
                    SniffCase{"svg", bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 40), "image/svg+xml"},
                    SniffCase{"svgAfterDeclarationDoctypeAndComment",
                              std::string("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE svg [ <!ENTITY a \"b\"> ]>\n"
                                          "<!-- made by hand -->\n<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>"),
                              "image/svg+xml"},
                    SniffCase{"smil",
                              std::string("<?xml version=\"1.0\"?>\n<smil xmlns=\"http://www.w3.org/ns/SMIL\">"),
                              "application/smil+xml"},
                    SniffCase{"otherXml", std::string("<?xml version=\"1.0\"?><feed xmlns=\"x\">"), "application/xml"},
                    SniffCase{"xmlWhoseRootComesLater",
                              std::string("<?xml version=\"1.0\"?><!-- ") + std::string(2000, '-'), "application/xml"},
                    SniffCase{"html", std::string("<!DOCTYPE html>\n<html><body>Not Found</body></html>"), nullptr},
                    SniffCase{"xhtml",
                              std::string("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"),
                              nullptr},
                    SniffCase{"text", std::string("Hello, world\n"), nullptr},
                    SniffCase{"tooShort", bytes("\x89PN", 3), nullptr}, SniffCase{"empty", std::string(), nullptr}),
    [](const testing::TestParamInfo<SniffCase>& info) { return info.param.name; });

struct PlayedCase {
    const char* name;
    // The type as the server would send it; an empty string stands for a reply without one.
    const char* served;
    std::string bytes;
    // The type expected to be used. Where the served name already fits the bytes it is kept as it
    // was, so JPEG bytes served as image/jpg stay image/jpg.
    const char* played;
    // In each row this is true exactly where `played` differs from `served`.
    bool retyped;
};

class MediaSignaturePlayed : public testing::TestWithParam<PlayedCase> {};

TEST_P(MediaSignaturePlayed, takesTheServedTypeAsAHint)
{
    // Starts as true so that the rows expecting false pass only if playedType writes the flag
    // itself.
    bool retyped = true;
    const ContentType played = svg::playedType(ContentType(GetParam().served), sniff(GetParam().bytes), retyped);
    EXPECT_EQ(played.mimeType(), GetParam().played);
    EXPECT_EQ(retyped, GetParam().retyped);
}

// The byte 0x88 before the name gives its length, eight characters; the WebM sample above has 0x84
// and four. The name is what separates the two formats, as the bytes before it are the same.
const std::string kMkv = bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20);
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// The same bytes stand under several served types, so that the rows show the weight of the hint
// alone. The SVG text replaces application/octet-stream and text/html but leaves image/png
// standing, whereas Matroska bytes also replace video/mp4.
INSTANTIATE_TEST_SUITE_P(
    Types, MediaSignaturePlayed,
    testing::Values(
        // Specific and right: nothing changes, whatever name of the format the server uses.
        PlayedCase{"mp4AsMp4", "video/mp4", ftyp("isom"), "video/mp4", false},
        PlayedCase{"m4aAsAudioMp4", "audio/mp4", ftyp("M4A "), "audio/mp4", false},
        PlayedCase{"m4vAsXM4v", "video/x-m4v", ftyp("M4V "), "video/x-m4v", false},
        PlayedCase{"tsAsMp2t", "video/mp2t", transport(188), "video/mp2t", false},
        PlayedCase{"jpegAsJpg", "image/jpg", bytes("\xFF\xD8\xFF\xE0", 4), "image/jpg", false},
        PlayedCase{"svgAsSvg", "image/svg+xml", kSvg, "image/svg+xml", false},
        // Generic: the bytes decide.
        PlayedCase{"mkvAsOctetStream", "application/octet-stream", kMkv, "video/x-matroska", true},
        PlayedCase{"pngAsBinaryOctetStream", "binary/octet-stream", bytes("\x89PNG\r\n\x1A\n", 8), "image/png", true},
        PlayedCase{"mp4AsTextPlain", "text/plain", ftyp("isom"), "video/mp4", true},
        PlayedCase{"mp4Untyped", "", ftyp("isom"), "video/mp4", true},
        PlayedCase{"svgAsOctetStream", "application/octet-stream", kSvg, "image/svg+xml", true},
        // A type of no media kind, or HTML: the bytes decide.
        PlayedCase{"tsAsLinguist", "text/vnd.trolltech.linguist", transport(188), "video/mp2t", true},
        PlayedCase{"mkvAsHtml", "text/html", kMkv, "video/x-matroska", true},
        PlayedCase{"svgAsHtml", "text/html", kSvg, "image/svg+xml", true},
        // Specific and wrong: a binary signature wins, so that FFmpeg probes the real format.
        PlayedCase{"mkvAsMp4", "video/mp4", kMkv, "video/x-matroska", true},
        PlayedCase{"tsAsMpeg", "video/mpeg", transport(188), "video/mp2t", true},
        PlayedCase{"pngAsJpeg", "image/jpeg", bytes("\x89PNG\r\n\x1A\n", 8), "image/png", true},
        // An Ogg file of video is no sound; a video or container type may carry sound alone.
        PlayedCase{"oggVideoAsAudioOgg", "audio/ogg", oggPage(kTheora), "video/ogg", true},
        PlayedCase{"oggVideoAsOctetStream", "application/octet-stream", oggPage(kVP8), "video/ogg", true},
        PlayedCase{"oggVideoAsApplicationOgg", "application/ogg", oggPage(kTheora), "application/ogg", false},
        PlayedCase{"oggSoundAsVideoOgg", "video/ogg", oggPage(kOpus), "video/ogg", false},
        PlayedCase{"oggSoundAsOctetStream", "application/octet-stream", oggPage(kOpus), "audio/ogg", true},
        // A text signature never overrides a specific media type (a DASH manifest is XML).
        PlayedCase{"dashManifest", "application/dash+xml", std::string("<?xml version=\"1.0\"?><MPD>"),
                   "application/dash+xml", false},
        PlayedCase{"svgAsPng", "image/png", kSvg, "image/png", false},
        // Bytes of no known format: the served type stands (the opener then says why it fails).
        PlayedCase{"noiseAsMp4", "video/mp4", std::string("\x13\x37\xC0\xDE random bytes"), "video/mp4", false},
        PlayedCase{"noiseAsOctetStream", "application/octet-stream", std::string("\x13\x37\xC0\xDE random"),
                   "application/octet-stream", false}),
    [](const testing::TestParamInfo<PlayedCase>& info) { return info.param.name; });

// The `what` text names one codec even if the file has several streams: video goes before sound,
// and between two sound streams the first one is named, so Vorbis followed by Opus reads as
// Vorbis.
TEST(MediaSignatureTest, anOggFileIsNamedByTheCodecsOfItsStreams)
{
    EXPECT_STREQ(sniff(oggPage(kTheora) + oggPage(kVorbis)).what, "an Ogg file of Theora video");
    EXPECT_STREQ(sniff(oggPage(kVP8)).what, "an Ogg file of VP8 video");
    EXPECT_STREQ(sniff(oggPage(kVorbis) + oggPage(kOpus)).what, "an Ogg file of Vorbis sound");
    EXPECT_STREQ(sniff(oggPage(kOpus)).what, "an Ogg file of Opus sound");
    // The literal is split after \x7F because a hex escape takes in every hex digit that follows,
    // and the F of FLAC would become part of it.
    EXPECT_STREQ(sniff(oggPage(std::string("\x7F" "FLAC\x01\0", 7) + std::string(44, '\0'))).what,
                 "an Ogg file of FLAC sound");
    // With a skeleton stream alone there is no codec to name, so the text stays general.
    EXPECT_STREQ(sniff(oggPage(kSkeleton)).what, "an Ogg file");
}

// svg::unlikeSignature returns null when the bytes may be of the given type, and a non-null result
// when they can't be.
TEST(MediaSignatureTest, picturesWhoseBytesAreNotOfTheirTypeCannotBePlayed)
{
    const std::string html = "<!DOCTYPE html><html><body>Not Found</body></html>";
    const std::string png = bytes("\x89PNG\r\n\x1A\n", 8);
    // The HTML page has no signature at all, as the `html` row above shows. For a type whose
    // signature is known, that counts as a mismatch just as another format's signature does.
    EXPECT_NE(svg::unlikeSignature(ContentType("image/png"), sniff(html)), nullptr);
    EXPECT_NE(svg::unlikeSignature(ContentType("image/jpeg"), sniff(png)), nullptr);
    EXPECT_NE(svg::unlikeSignature(ContentType("application/pdf"), sniff(html)), nullptr);
    EXPECT_EQ(svg::unlikeSignature(ContentType("image/png"), sniff(png)), nullptr);
    // image/pjpeg is another name for JPEG and must be matched by format, not by comparing the
    // type strings.
    EXPECT_EQ(svg::unlikeSignature(ContentType("image/pjpeg"), sniff(bytes("\xFF\xD8\xFF\xE0", 4))), nullptr);
    // Formats the signatures do not know, and media whose opener judges them, are not judged here.
    EXPECT_EQ(svg::unlikeSignature(ContentType("image/bmp"), sniff(html)), nullptr);
    EXPECT_EQ(svg::unlikeSignature(ContentType("video/mp4"), sniff(html)), nullptr);
}

// The padding is sized from the constant itself, so the test still holds when the window changes.
// The declaration has 21 characters, which puts the root at 21 + kSignatureBytes, beyond the last
// byte that may be read.
TEST(MediaSignatureTest, looksAtMostAtItsWindow)
{
    // An SVG root past kSignatureBytes is not seen; the declaration still tells XML.
    std::string late = "<?xml version=\"1.0\"?>" + std::string(svg::kSignatureBytes, ' ') + "<svg/>";
    const MediaSignature s = sniff(late);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s.mime, "application/xml");
}

} // namespace
