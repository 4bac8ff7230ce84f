/*
 * Maps file extensions to MIME types and back, from one static table. The single converter is
 * built during static initialisation: tableWithTemplateType completes the table first, then the
 * constructor copies it into two maps, one for each direction. The two lookups only read those
 * maps and return an empty string for what they do not find. Extensions are matched without regard
 * to ASCII case, MIME types exactly as the table spells them.
 */
#include "device/resac/MimeConvert.h"

const char* const gs_szQOVTemplateMime = "application/x-template-svg+xml";

namespace {

// Changes only A to Z, whatever the locale, so keys are the same when the map is built and when it
// is searched.
std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Row order matters: the first extension of a MIME type is what getExtension returns.
MimeConvert::Pair s_aExtensionToMime[] = {
    {"doc", "application/msword"},
    {"docx", "application/msword"},
    {"mxf", "application/mxf"},
    {"pdf", "application/pdf"},
    {"eps", "application/postscript"},
    {"rss", "application/rss+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.ms-powerpoint"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"rm", "application/vnd.rn-realmedia"},
    {"gz", "application/x-gzip"},
    {"php", "application/x-httpd-php"},
    {"js", "application/x-javascript"},
    {"wmf", "application/x-msmetafile"},
    {"swf", "application/x-shockwave-flash"},
    {"phpt", "application/x-template-php"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"7z", "application/x-7z-compressed"},
    {"ttf", "application/x-font-ttf"},
    {"otf", "application/x-font-ttf"},
    {"ttc", "application/x-font-ttf"},
    {"sdp", "application/sdp"},
    {"m3u8", "application/x-mpegurl"},
    {"mpd", "application/dash+xml"},
    {"ism", "application/vnd.ms-sstr+xml"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"aac", "audio/aac"},
    {"ac3", "audio/ac3"},
    {"au", "audio/basic"},
    {"snd", "audio/basic"},
    {"mid", "audio/mid"},
    {"rmi", "audio/mid"},
    {"m4a", "audio/mp4"},
    {"m4b", "audio/mp4"},
    {"m4c", "audio/mp4"},
    {"mka", "audio/x-matroska"},
    {"mp3", "audio/mpeg"},
    {"mpa", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"ram", "audio/vnd.rn-realaudio"},
    {"ra", "audio/vnd.rn-realaudio"},
    {"302", "audio/x-302"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"m3u", "audio/x-mpegurl"},
    {"wma", "audio/x-ms-wma"},
    {"wav", "audio/x-wav"},
    {"pls", "audio/x-scpls"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"dng", "image/dng"},
    {"gif", "image/gif"},
    {"ief", "image/ief"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"jp2", "image/jp2"},
    {"jpg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jfif", "image/pipeg"},
    {"jxl", "image/jxl"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"svgt", "image/svg+xml"},
    {"smil", "application/smil+xml"},
    {"svgx", nullptr}, // gs_szQOVTemplateMime, filled in before the converter is built
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ico", "image/vnd.microsoft.icon"},
    {"wbmp", "image/vnd.wap.wbmp"},
    {"webp", "image/webp"},
    {"pnm", "image/x-portable-anymap"},
    {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"xbm", "image/x-xbitmap"},
    {"xpm", "image/x-xpixmap"},
    {"ics", "text/calendar"},
    {"vcs", "text/calendar"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"xhtml", "text/html"},
    {"xht", "text/html"},
    {"stm", "text/html"},
    {"264", "video/H264"},
    {"h264", "video/H264"},
    {"265", "video/H265"},
    {"h265", "video/H265"},
    {"3gp", "video/3gpp"},
    {"3gpp", "video/3gpp"},
    {"3g2", "video/3gpp2"},
    {"vob", "video/dvd"},
    {"h261", "video/H261"},
    {"h263", "video/H263"},
    {"mj2", "video/mj2"},
    {"mjp2", "video/mj2"},
    {"mp4", "video/mp4"},
    {"m4v", "video/x-m4v"},
    {"m4ves", "video/mp4v-es"},
    {"mpg", "video/mpeg"},
    {"mp2", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpv2", "video/mpeg"},
    {"m2p", "video/MP2P"},
    {"mpegps", "video/MP2P"},
    {"m2v", "video/x-m2v"},
    {"m1v", "video/x-m1v"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"divx", "video/vnd.divx"},
    {"rv", "video/vnd.rn-realvideo"},
    {"dv", "video/x-dv"},
    {"fli", "video/x-fli"},
    {"flc", "video/x-fli"},
    {"flx", "video/x-fli"},
    {"flv", "video/x-flv"},
    {"on2", "video/x-flv"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"mjpg", "video/x-motion-jpeg"},
    {"mjpeg", "video/x-motion-jpeg"},
    {"asf", "video/x-ms-asf"},
    {"asx", "video/x-ms-asx"},
    {"wmv", "video/x-ms-wmv"},
    {"avi", "video/x-msvideo"},
    {"nut", "video/x-nut"},
    {"mp2t", "video/MP2T"},
    {"ts", "video/MP2T"},
    {"mpegts", "video/MP2T"},
};

constexpr size_t kTableSize = sizeof(s_aExtensionToMime) / sizeof(s_aExtensionToMime[0]);
// Adding or removing a row has to change this number too, or the build stops.
static_assert(kTableSize == 136, "the extension table has 136 rows");

// The svgx row has to be filled before the constructor sees the table, because the constructor
// skips rows with a null member and svgx would then have no type. Running as an argument of the
// converter's initialiser guarantees that order.
const MimeConvert::Pair* tableWithTemplateType()
{
    for (MimeConvert::Pair& p : s_aExtensionToMime)
        if (p.second == nullptr)
            p.second = gs_szQOVTemplateMime;
    return s_aExtensionToMime;
}

} // namespace

// Initialised at run time, so the initialiser of a static object in another source file cannot
// count on it being built already. Within this file it follows the table it reads.
const MimeConvert MimeConvert::ms_oConverter(tableWithTemplateType(), kTableSize);

MimeConvert::MimeConvert(const Pair* table, size_t count)
{
    // emplace leaves an existing key alone, so the earliest row wins in both maps. For
    // "image/jpeg" the rows jpg, jpe and jpeg all map to the type, but the way back gives "jpg";
    // likewise "application/msword" gives "doc", not "docx".
    for (size_t i = 0; i < count; ++i) {
        if (table[i].first == nullptr || table[i].second == nullptr)
            continue;
        m_mExtToMime.emplace(lowerAscii(table[i].first), table[i].second);
        m_mMimeToExt.emplace(table[i].second, table[i].first);
    }
}

// Takes a file name that may carry a query. For "clip.MP4?v=1.2" the '?' is at 8, the last dot
// before it at 4, and the extension "MP4" is looked up as "mp4", giving "video/mp4"; the dot in
// the query is not considered. Of several dots the last one counts, so "a.tar.gz" is looked up as
// "gz".
std::string MimeConvert::getMimeType(const std::string& name) const
{
    size_t q = name.find('?');
    if (q == std::string::npos)
        q = name.size();
    // The search starts just before the '?', or at the last character when there is none. With q
    // at 0, q - 1 would wrap around to the largest size_t and search the whole string.
    size_t dot = name.rfind('.', q == 0 ? 0 : q - 1);
    std::string ext;
    // A name without a dot is itself taken as the extension, so a bare "png" gives "image/png".
    if (dot == std::string::npos || dot >= q)
        ext = name.substr(0, q);
    else
        ext = name.substr(dot + 1, q - dot - 1);
    auto it = m_mExtToMime.find(lowerAscii(std::move(ext)));
    return it == m_mExtToMime.end() ? std::string() : it->second;
}

// The extension comes back without a dot. Capitals matter in the argument: "video/MP2T" gives
// "mp2t", while "video/mp2t" is not found and gives an empty string.
std::string MimeConvert::getExtension(const std::string& mimeType) const
{
    auto it = m_mMimeToExt.find(mimeType);
    return it == m_mMimeToExt.end() ? std::string() : it->second;
}
