// The signatures of the media the player plays, and the choice between them and a served type.
#include "device/svglib/media/MediaSignature.h"

#include "device/svglib/media/MultiMedia.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

namespace svg {

namespace {

bool at(const uint8_t* d, size_t n, size_t offset, const char* bytes, size_t length)
{
    return offset + length <= n && std::memcmp(d + offset, bytes, length) == 0;
}

template <size_t N> bool at(const uint8_t* d, size_t n, size_t offset, const char (&bytes)[N])
{
    return at(d, n, offset, bytes, N - 1);
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// ISO base media files: the major brand, then the compatible brands of the `ftyp` box, tell a
// picture (HEIF, AVIF) from a clip.
MediaSignature isoMedia(const uint8_t* d, size_t n)
{
    auto brandIs = [&](size_t offset, std::initializer_list<const char*> brands) {
        for (const char* b : brands)
            if (at(d, n, offset, b, 4))
                return true;
        return false;
    };
    const MediaSignature avif{"image/avif", "an AVIF picture"}, heif{"image/heif", "a HEIF picture"};
    if (brandIs(8, {"avif", "avis"}))
        return avif;
    if (brandIs(8, {"heic", "heix", "hevc", "hevx", "heim", "heis"}))
        return heif;
    // The generic picture brands, as the major brand or a compatible one (a picture of another
    // maker's brand): a compatible brand says whether the pictures are AV1.
    const size_t box = std::min<size_t>(be32(d), n);
    bool picture = brandIs(8, {"mif1", "msf1", "miaf"});
    for (size_t offset = 16; !picture && offset + 4 <= box; offset += 4)
        picture = brandIs(offset, {"mif1", "msf1"});
    if (picture) {
        for (size_t offset = 16; offset + 4 <= box; offset += 4)
            if (brandIs(offset, {"avif", "avis"}))
                return avif;
        return heif;
    }
    if (brandIs(8, {"qt  "}))
        return {"video/quicktime", "a QuickTime file"};
    return {"video/mp4", "an MP4 file"};
}

// Matroska and WebM: the EBML header's DocType element (ID 0x4282) names which.
MediaSignature matroska(const uint8_t* d, size_t n)
{
    for (size_t i = 4; i + 7 <= n; ++i)
        if (d[i] == 0x42 && d[i + 1] == 0x82 && (d[i + 2] & 0x80) && at(d, n, i + 3, "webm"))
            return {"video/webm", "a WebM file"};
    return {"video/x-matroska", "a Matroska file"};
}

// Ogg: the codec of each stream is named by the first packet of its first page, and every
// stream's first page comes before any other page. Those within the window are looked at (a
// skeleton's is passed over); a picture codec among them makes the file a video.
MediaSignature ogg(const uint8_t* d, size_t n)
{
    static const struct {
        const char* id;
        size_t length;
        bool video;
        const char* what;
    } kCodecs[] = {
        {"\x80theora", 7, true, "an Ogg file of Theora video"}, {"OVP80", 5, true, "an Ogg file of VP8 video"},
        {"\x80" "daala", 6, true, "an Ogg file of Daala video"}, {"BBCD\0", 5, true, "an Ogg file of Dirac video"},
        {"\x01video\0\0\0", 9, true, "an Ogg file of video"},   {"OpusHead", 8, false, "an Ogg file of Opus sound"},
        {"\x01vorbis", 7, false, "an Ogg file of Vorbis sound"}, {"\x7F" "FLAC", 5, false, "an Ogg file of FLAC sound"},
        {"Speex   ", 8, false, "an Ogg file of Speex sound"},
    };
    const char* sound = nullptr;
    size_t page = 0;
    while (at(d, n, page, "OggS") && page + 27 <= n && (d[page + 5] & 0x02)) {
        const size_t segments = d[page + 26];
        if (page + 27 + segments > n)
            break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += d[page + 27 + i];
        const size_t packet = page + 27 + segments;
        for (const auto& c : kCodecs) {
            if (!at(d, n, packet, c.id, c.length))
                continue;
            if (c.video)
                return {"video/ogg", c.what};
            if (!sound)
                sound = c.what;
        }
        page = packet + body;
    }
    return {"audio/ogg", sound ? sound : "an Ogg file"};
}

// Sync bytes at packet starts: three in a row, or two when the file is shorter (one 'G' is also
// the start of a GIF or of a text).
bool transportStream(const uint8_t* d, size_t n, size_t first, size_t packet)
{
    int seen = 0;
    for (size_t i = first; i < n && seen < 3; i += packet, ++seen)
        if (d[i] != 0x47)
            return false;
    return seen >= 2;
}

// An MPEG audio frame header: layer I to III, a bit rate and a sampling rate that exist.
bool mpegAudioFrame(const uint8_t* d, size_t n)
{
    if (n < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0)
        return false;
    const int version = (d[1] >> 3) & 3, layer = (d[1] >> 1) & 3;
    const int bitrate = d[2] >> 4, rate = (d[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 0 && bitrate != 15 && rate != 3;
}

// An XML document's root element, after its declaration, doctype, comments and processing
// instructions; empty when the bytes end before it or are no XML.
std::string xmlRoot(const uint8_t* d, size_t n, bool& declared)
{
    size_t i = at(d, n, 0, "\xEF\xBB\xBF") ? 3 : 0;
    declared = false;
    auto skipBlank = [&] {
        while (i < n && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n'))
            ++i;
    };
    auto skipPast = [&](const char* end) {
        const size_t len = std::strlen(end);
        for (; i + len <= n; ++i)
            if (std::memcmp(d + i, end, len) == 0) {
                i += len;
                return true;
            }
        i = n;
        return false;
    };
    for (int items = 0; items < 64; ++items) {
        skipBlank();
        if (i >= n || d[i] != '<')
            return std::string();
        if (at(d, n, i, "<?")) {
            declared = declared || at(d, n, i, "<?xml");
            if (!skipPast("?>"))
                return std::string();
        } else if (at(d, n, i, "<!--")) {
            if (!skipPast("-->"))
                return std::string();
        } else if (at(d, n, i, "<!")) {
            // A doctype, with its internal subset in brackets.
            int depth = 0;
            for (; i < n; ++i) {
                if (d[i] == '[')
                    ++depth;
                else if (d[i] == ']')
                    --depth;
                else if (d[i] == '>' && depth <= 0)
                    break;
            }
            if (i >= n)
                return std::string();
            ++i;
        } else {
            size_t end = ++i;
            while (end < n &&
                   (std::isalnum(d[end]) || d[end] == ':' || d[end] == '_' || d[end] == '-' || d[end] == '.'))
                ++end;
            if (end == i || end >= n)
                return std::string();
            std::string name(reinterpret_cast<const char*>(d + i), end - i);
            const size_t colon = name.rfind(':');
            return colon == std::string::npos ? name : name.substr(colon + 1);
        }
    }
    return std::string();
}

} // namespace

MediaSignature sniffMediaSignature(const uint8_t* d, size_t n)
{
    n = std::min(n, kSignatureBytes);
    if (!d || n < 4)
        return {};
    if (at(d, n, 4, "ftyp") && n >= 12)
        return isoMedia(d, n);
    if (at(d, n, 4, "moov") || at(d, n, 4, "mdat") || at(d, n, 4, "wide"))
        return {"video/quicktime", "a QuickTime file"};
    if (at(d, n, 0, "\x1A\x45\xDF\xA3"))
        return matroska(d, n);
    if (transportStream(d, n, 0, 188))
        return {"video/MP2T", "an MPEG transport stream"};
    if (transportStream(d, n, 4, 192))
        return {"video/MP2T", "an MPEG transport stream"};
    if (at(d, n, 0, "\x00\x00\x01\xBA"))
        return {"video/MP2P", "an MPEG program stream"};
    if (at(d, n, 0, "\x00\x00\x01\xB3"))
        return {"video/mpeg", "an MPEG video stream"};
    if (at(d, n, 0, "RIFF") && at(d, n, 8, "AVI "))
        return {"video/x-msvideo", "an AVI file"};
    if (at(d, n, 0, "RIFF") && at(d, n, 8, "WAVE"))
        return {"audio/x-wav", "a WAV file"};
    if (at(d, n, 0, "RIFF") && at(d, n, 8, "WEBP"))
        return {"image/webp", "a WebP picture"};
    if (at(d, n, 0, "OggS"))
        return ogg(d, n);
    if (at(d, n, 0, "fLaC"))
        return {"audio/flac", "a FLAC file"};
    if (at(d, n, 0, "\x89PNG\r\n\x1A\n"))
        return {"image/png", "a PNG picture"};
    if (at(d, n, 0, "\xFF\xD8\xFF"))
        return {"image/jpeg", "a JPEG picture"};
    if (at(d, n, 0, "GIF87a") || at(d, n, 0, "GIF89a"))
        return {"image/gif", "a GIF picture"};
    if (at(d, n, 0, "\xFF\x0A") || at(d, n, 0, "\x00\x00\x00\x0CJXL \r\n\x87\n"))
        return {"image/jxl", "a JPEG XL picture"};
    if (at(d, n, 0, "%PDF-"))
        return {"application/pdf", "a PDF document"};
    if (at(d, n, 0, "ID3"))
        return {"audio/mpeg", "an MP3 file"};
    // ADTS before MPEG audio: its layer bits are 00, which no MPEG audio frame has.
    if (d[0] == 0xFF && (d[1] & 0xF6) == 0xF0)
        return {"audio/aac", "an AAC stream"};
    if (mpegAudioFrame(d, n))
        return {"audio/mpeg", "an MP3 file"};
    bool declared = false;
    const std::string root = xmlRoot(d, n, declared);
    if (root == "svg")
        return {"image/svg+xml", "an SVG document", true};
    if (root == "smil")
        return {"application/smil+xml", "a SMIL presentation", true};
    if (declared && root != "html")
        return {"application/xml", "an XML document", true};
    return {};
}

bool isGenericMimeType(const std::string& mime)
{
    return mime.empty() || mime == "application/octet-stream" || mime == "binary/octet-stream" || mime == "text/plain";
}

bool namesSignature(const std::string& mime, const MediaSignature& s)
{
    if (!s)
        return false;
    if (s.text)
        return MultiMedia::getElementForMimeTypeEx(ContentType(mime)) == SVG_ANIMATION;
    // Each format's usual names; the first is the signature's own.
    static const std::initializer_list<const char*> kNames[] = {
        {"video/mp4", "video/quicktime", "audio/mp4", "video/x-m4v", "audio/x-m4a", "audio/m4a", "video/3gpp",
         "video/3gpp2", "video/3gp", "audio/3gpp", "audio/3gpp2", "video/mj2"},
        {"image/heif", "image/heic", "image/heif-sequence", "image/heic-sequence"},
        {"image/avif"},
        {"video/x-matroska", "video/webm", "audio/webm", "audio/x-matroska", "video/matroska", "audio/matroska"},
        {"video/mp2t", "video/vnd.dlna.mpeg-tts"},
        {"video/mp2p", "video/mpeg", "video/x-mpeg", "video/mp1s", "video/dvd", "video/mpg"},
        {"video/mpeg", "video/x-mpeg", "video/x-m1v", "video/x-m2v", "video/mp2p", "video/mp1s"},
        {"video/x-msvideo", "video/avi", "video/msvideo", "video/divx", "video/x-divx", "video/vnd.divx"},
        {"audio/x-wav", "audio/wav", "audio/wave", "audio/vnd.wave", "audio/x-pn-wav"},
        {"image/webp"},
        {"audio/ogg", "application/ogg", "application/x-ogg", "video/ogg", "audio/opus", "audio/vorbis"},
        // A sound type does not name an Ogg file holding video.
        {"video/ogg", "application/ogg", "application/x-ogg"},
        {"audio/flac", "audio/x-flac"},
        {"image/png", "image/x-png", "image/apng"},
        {"image/jpeg", "image/jpg", "image/pjpeg"},
        {"image/gif"},
        {"image/jxl"},
        {"application/pdf", "application/x-pdf"},
        {"audio/mpeg", "audio/x-mpeg", "audio/mp3", "audio/x-mp3", "audio/mpeg3", "audio/mpa"},
        {"audio/aac", "audio/aacp", "audio/x-aac", "audio/x-hx-aac-adts"},
    };
    std::string own = s.mime;
    std::transform(own.begin(), own.end(), own.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (own == "video/quicktime")
        own = "video/mp4";
    else if (own == "video/webm")
        own = "video/x-matroska";
    for (const auto& names : kNames) {
        if (own != *names.begin())
            continue;
        for (const char* name : names)
            if (mime == name)
                return true;
    }
    return false;
}

ContentType playedType(const ContentType& served, const MediaSignature& s, bool& retyped)
{
    retyped = false;
    if (!s || namesSignature(served.mimeType(), s))
        return served;
    const SVGElement kind = MultiMedia::getElementForMimeTypeEx(served);
    const bool saysNothing = isGenericMimeType(served.mimeType()) || kind == SVG_NONE || kind == SVG_IFRAME;
    if (s.text && !saysNothing)
        return served;
    retyped = true;
    return ContentType(s.mime);
}

const char* unlikeSignature(const ContentType& type, const MediaSignature& s)
{
    static const struct {
        const char* mime;
        const char* reason;
    } kKnown[] = {
        {"image/png", "its bytes are no PNG picture"},     {"image/jpeg", "its bytes are no JPEG picture"},
        {"image/gif", "its bytes are no GIF picture"},     {"image/webp", "its bytes are no WebP picture"},
        {"image/heif", "its bytes are no HEIF picture"},   {"image/avif", "its bytes are no AVIF picture"},
        {"image/jxl", "its bytes are no JPEG XL picture"}, {"application/pdf", "its bytes are no PDF document"},
    };
    for (const auto& k : kKnown) {
        const MediaSignature own{k.mime, ""};
        if (namesSignature(type.mimeType(), own))
            return namesSignature(type.mimeType(), s) ? nullptr : k.reason;
    }
    return nullptr;
}

} // namespace svg
