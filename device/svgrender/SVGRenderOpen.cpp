// Opening documents: openURI (content classes and the generated wrapper documents, cache age,
// font reload, the bounded wait for content, the document's HDR description), closing and
// reloading, the duration, the time of the first frame and the output transform; and the
// progress-file thread that covers a font reload.
#include "device/svgrender/SVGRender.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/credentials/Credentials.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/DisplayClock.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/internal/ContentProbe.h"
#include "device/svgrender/internal/WatchUpdater.h"
#include "utils/FullIO.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// The logger is looked up on the first call and kept in a function static, so nothing runs during
// static initialisation, and the language guarantees a single initialisation even when several
// threads make that first call.
const qovlog::LoggerPtr& mediaLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::Media));
    return s_log;
}

const qovlog::LoggerPtr& fontsLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::Fonts));
    return s_log;
}

const char* const kSVGNamespace = "http://www.w3.org/2000/svg";
const char* const kXLinkNamespace = "http://www.w3.org/1999/xlink";
constexpr int64_t kPollNs = 10000000; // availability is polled every 10 ms
constexpr ResAc::GetType kGetAvailable = static_cast<ResAc::GetType>(2);
// A document whose accessor keeps reporting changes (a server that keeps failing) is fetched
// beside itself at most once a second.
constexpr auto kProbeInterval = std::chrono::seconds(1);

// Text for an attribute value or element content of a generated document: escapeXML, with the
// bytes XML cannot hold (control characters, broken UTF-8, non-characters) replaced by U+FFFD,
// so that a server's type or a link's text cannot make the document unreadable.
std::string xmlText(const std::string& text)
{
    // Works in two passes: the loop copies the valid characters into clean and puts a replacement
    // for the rest, then escapeXML deals with the markup characters. The output can be longer than
    // the input, since one bad byte becomes three, so the reserve is only a first estimate.
    std::string clean;
    clean.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    static const char kReplacement[] = "\xEF\xBF\xBD";
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                clean += static_cast<char>(c);
            else
                clean += kReplacement;
            ++i;
            continue;
        }
        // Lead bytes: C2-DF two bytes, E0-EF three, F0-F4 four; anything else starts nothing.
        int length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // Keeps only the payload bits of the lead byte; the continuation bytes add six bits each.
        // For C3 A9 that is 3, then 3 * 64 + 0x29 = 0xE9. With length 0 the value is meaningless,
        // but ok is then false and it is not used.
        uint32_t cp = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
        // Checked before any continuation byte is read, so a sequence cut off at the end of the
        // text is not read past its last byte.
        bool ok = length > 0 && i + length <= n;
        for (int k = 1; ok && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses sequences that are well formed byte by byte but encode nothing valid: overlong
        // forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives 0xD800), values above
        // 0x10FFFF and the two non-characters. Overlong two-byte forms need no test here, because
        // C0 and C1 are not accepted as lead bytes.
        if (ok)
            ok = !(length == 3 && cp < 0x800) && !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                 !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        if (ok) {
            clean.append(text, i, static_cast<size_t>(length));
            i += static_cast<size_t>(length);
        } else {
            // Only the one byte is skipped, not the length its lead byte announced, so whatever
            // follows is examined afresh: E2 followed by 'A' gives one replacement and then the
            // 'A'.
            clean += kReplacement;
            ++i;
        }
    }
    return SVGRender::escapeXML(clean);
}

// Returns an svg start tag that is still open: there is no closing bracket, and the caller must
// append its own attributes and end the tag.
std::string svgHeader()
{
    return strfmt("<?xml version='1.0' encoding='UTF-8'?><svg xmlns='%s' xmlns:xlink='%s'", kSVGNamespace,
                  kXLinkNamespace);
}

// The types the runtime root reads as a SMIL presentation (everything else as SVG).
bool isSMILContent(const ContentType& type)
{
    const std::string& mime = type.mimeType();
    return mime == "application/smil" || mime == "application/smil+xml";
}

} // namespace

// The cache age of a document: a second for the device's own hosts, ten minutes otherwise.
int64_t SVGRender::cacheMaxAgeNs(const URI& uri)
{
    // Both the scheme and the host must match: a host called "usb" under another scheme still gets
    // the ten minutes. The result is in nanoseconds and becomes the freshness time that openURI
    // asks of the accessor.
    const std::string& host = uri.getOrigin().getHostName();
    if (uri.getOrigin().getScheme() == "qov" && (host == "localserver" || host == "draftelo" || host == "usb"))
        return 1000000000LL;
    return 600000000000LL;
}

// ---- the progress-file thread ----

WatchUpdater::WatchUpdater(int fd, int limit, const std::string& text, qovlog::LoggerPtr logger,
                           std::chrono::milliseconds tick)
    : QOVThread(strfmt("WatchUpdater[%s]", text.c_str())), m_nFd(fd), m_nLimit(limit), m_strText(text),
      m_pLogger(std::move(logger)), m_tick(tick)
{
}

// Stops the thread while the members that run() uses (the mutex, the condition, the text) still
// exist; they are destroyed before the base class destructor runs, so stopping there would be too
// late.
WatchUpdater::~WatchUpdater()
{
    stop();
}

// Thread body: rewrites the same text into the progress file once per tick until it is told to
// stop or the limit is reached. The state is read under m_mutex, but the write is done without it,
// so a slow write does not hold up whoever wants to stop the thread.
void WatchUpdater::run()
{
    // A descriptor of -1 means there is no progress file, and the thread ends at once.
    if (m_nFd == -1)
        return;
    QOVLOG_TRACE(m_pLogger, "background progress update [%s] started", m_strText.c_str());
    for (int tick = 1;; ++tick) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_eState != Running) {
                QOVLOG_TRACE(m_pLogger, "background progress update [%s] terminating due to external stop",
                             m_strText.c_str());
                return;
            }
        }
        // Each pass seeks to the start, so the text overwrites itself instead of growing the file.
        // The terminating zero byte is written too, hence size + 1. A failed or short write is
        // only logged, and the next tick tries again.
        uint64_t written = 0;
        if (::lseek(m_nFd, 0, SEEK_SET) < 0 ||
            write_full(m_nFd, m_strText.c_str(), m_strText.size() + 1, &written) != 0 ||
            written != m_strText.size() + 1)
            QOVLOG_ERROR(m_pLogger, "Failed to update watchdog");
        {
            // The predicate is tested before the first wait and after every wakeup, so a stop
            // signalled during the write above is not missed and a spurious wakeup does not
            // shorten the tick.
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto deadline = std::chrono::steady_clock::now() + m_tick;
            const bool stopped = m_cond.wait_until(lock, deadline, [this] { return m_eState != Running; });
            if (stopped) {
                QOVLOG_TRACE(m_pLogger, "background progress update [%s] signaled to stop, terminating",
                             m_strText.c_str());
                return;
            }
        }
        // Limits how long a stuck operation can be covered. Ticks count from 1, so a limit of 3
        // gives three writes, each followed by a full wait, before the thread gives up. A limit of
        // 0 or less means no limit.
        if (m_nLimit > 0 && tick >= m_nLimit) {
            QOVLOG_ERROR(m_pLogger, "background progress update [%s] exceeded max time, terminating",
                         m_strText.c_str());
            return;
        }
    }
}

// ---- wrapper documents ----

const char* SVGRender::contentClass(const std::string& contentType)
{
    // A type without a slash is taken whole as its major part, because find then returns npos and
    // substr copies everything.
    const std::string major = contentType.substr(0, contentType.find('/'));
    // Tested before the image class, since image/gif would otherwise match the major type "image"
    // and be shown through an image element instead of a video element.
    if (major == "video" || contentType == "image/gif" || contentType == "application/x-shockwave-flash" ||
        contentType == "application/vnd.rn-realmedia" || contentType == "application/x-rtsp" ||
        contentType == "application/sdp")
        return "video";
    // SVG is kept out of the image class so that openURI opens it as a document of its own and not
    // inside a generated one.
    if ((major == "image" && contentType != "image/svg+xml") || contentType == "application/pdf")
        return "image";
    if (major == "audio")
        return "audio";
    if (contentType == "text/html" || contentType == "application/xhtml+xml")
        return "page";
    return "";
}

// Builds the SVG document that openURI opens in place of a bare media file or web page; the
// element inside it refers to the real URI. The size is written into the text, which is why
// mustReopen asks for a new document when the output size changes.
std::string SVGRender::wrapperDocument(const char* cls, const std::string& uriText, const std::string& contentType,
                                       unsigned width, unsigned height)
{
    const std::string W = strfmt("%u", width), H = strfmt("%u", height);
    const std::string M = xmlText(uriText), T = xmlText(contentType);
    // The viewBox attribute is left without its closing quote. Every branch below must therefore
    // begin by closing it, whether it adds attributes to the root or ends the tag.
    std::string doc = svgHeader() + " width='" + W + "' height='" + H + "' viewBox='0 0 " + W + " " + H;
    // A null class is treated like an unknown one and ends in the last branch, which gives an svg
    // without content.
    const std::string c = cls ? cls : "";
    if (c == "video")
        doc += "' viewport-fill='black'><video xlink:href='" + M + "' width='" + W + "' height='" + H +
               "' preserveAspectRatio='xMidYMid' type='" + T + "'/></svg>";
    else if (c == "image")
        doc += "'><image xlink:href='" + M + "' width='" + W + "' height='" + H +
               "' preserveAspectRatio='xMidYMid' type='" + T + "' /></svg>";
    else if (c == "audio")
        doc += "'><audio xlink:href='" + M + "' type='" + T + "' /><text font-size='42' y='" +
               strfmt("%u", height / 2) + "' >Playing audio: " + M + "</text></svg>";
    else if (c == "page")
        doc += "'><iframe src='" + M + "' width='" + W + "' height='" + H + "' frameWidth='960' /></svg>";
    else
        doc += "'></svg>";
    return doc;
}

std::string SVGRender::fileNotFoundDocument(const std::string& href, unsigned width, unsigned height)
{
    // The message is placed at half the height, for example y = 360 for a height of 720. The href
    // goes through xmlText because it becomes element content.
    const std::string W = strfmt("%u", width), H = strfmt("%u", height);
    return svgHeader() + " width='" + W + "' height='" + H + "' viewBox='0 0 " + W + " " + H +
           "' viewport-fill='black'><text font-size='42' fill='white' y='" + strfmt("%u", height / 2) +
           "' >File not found: " + xmlText(href) + "</text></svg>";
}

// ---- the HDR description ----

bool SVGRender::parseLuminance(const std::string& text, float& value)
{
    // Accepts a positive whole number with an optional "lm" suffix and blanks around either: " 400
    // lm " is trimmed to "400 lm", loses the suffix, is trimmed again and gives 400. On failure
    // value is left untouched, and hdrDescription relies on that to keep its defaults.
    std::string v = trim(text);
    if (v.size() > 2 && v.compare(v.size() - 2, 2, "lm") == 0)
        v = trim(v.substr(0, v.size() - 2));
    if (v.empty() || v[0] == '-')
        return false;
    int64_t n = 0;
    // Only decimal digits pass, so "1.5", "+400" and a bare "lm" are refused as a whole and not
    // read up to the first bad character.
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        // Refused before the step that would pass the largest value, not after (an overflow).
        if (n > (INT64_MAX - (c - '0')) / 10)
            return false;
        n = n * 10 + (c - '0');
    }
    if (n <= 0)
        return false;
    value = static_cast<float>(n);
    return true;
}

svg::DisplayInfo SVGRender::hdrDescription(svg::Container* root, bool& declared)
{
    // Starts from a private copy of the SDR description, which is what the caller gets when there
    // is no document, the root is not an svg element, or it has no HDR child.
    svg::DisplayInfo info = *svg::DisplayInfo::makeSDR();
    declared = false;
    svg::Element* e = root ? root->getRootElement() : nullptr;
    if (!e || e->kind() != svg::SVG_SVG)
        return info;
    const XMLName hdrName(svg::QOV::HDR, XMLNamespaces::MORVANEL);
    const svg::XMLElement* hdr = nullptr;
    // Looks only at the direct children of the root and stops at the first match; a second HDR
    // element, or one nested deeper, has no effect.
    for (svg::XMLNode* n = e->firstChild(); n && !hdr; n = n->rawNextSibling())
        if (n->isElement() && static_cast<svg::XMLElement*>(n)->name() == hdrName)
            hdr = static_cast<svg::XMLElement*>(n);
    if (!hdr)
        return info;
    declared = true;
    // The HDR defaults go in first and the attributes then replace single values, so a missing
    // attribute or an unknown transfer function keeps its default.
    info.setDefaultHDRParams();
    const XMLAttributeMap& a = hdr->attributes();
    auto attr = [&](const char* name) -> const char* {
        return a.get(XMLName(Quark(name), XMLNamespaces::MORVANEL));
    };
    if (const char* tf = attr("transfer-function")) {
        if (std::strcmp(tf, "hlg") == 0)
            info.hdrMode = svg::HLG;
        else if (std::strcmp(tf, "pq") == 0)
            info.hdrMode = svg::PQ;
        else if (std::strcmp(tf, "gamma") == 0)
            info.hdrMode = svg::Gamma;
    }
    // The result of parseLuminance is not needed here: a malformed value leaves the default in the
    // field. The same holds for the two attributes below.
    if (const char* w = attr("white-level"))
        parseLuminance(w, info.diffuseWhite);
    if (const char* cll = attr("max-cll"))
        parseLuminance(cll, info.maxBrightness);
    if (const char* fall = attr("max-fall"))
        parseLuminance(fall, info.maxFullFrameBrightness);
    QOVLOG_INFO(mediaLogger(), "HDR content parameters found: Mode=%s, White=%glm, CLL=%glm, FALL=%glm",
                svg::hdrModeName(info.hdrMode), double(info.diffuseWhite), double(info.maxBrightness),
                double(info.maxFullFrameBrightness));
    return info;
}

// ---- opening ----

int SVGRender::openURI(const URI& uri, SVGPlayer* player)
{
    if (!mlock())
        return -1;
    // Releases the lock on every way out, including the early returns and an exception. close()
    // and applySizes() take the same lock again while it is held here, so mlock must allow nesting
    // on one thread.
    struct Unlock {
        SVGRender* r;
        ~Unlock() { r->munlock(); }
    } unlock{this};

    // Nothing on screen yet (the start, or a source that failed before this one): the player's
    // built-in page is what shows while content is awaited, so the wait is short.
    const bool nothingShows = !(m_pTopLevel && m_pTopLevel->topContainer());
    close();
    m_pProbe.reset();
    m_bReplacementReady = false;
    // The digest belongs to the document just closed. While it is empty, documentChanged cannot
    // compare bytes and treats any reported change as a reason to open again.
    m_strDigest.clear();
    // 3: cloud feed credentials fetch new keys for the new content.
    {
        URI endpoint;
        Credentials::Ptr credentials;
        m_pResourceFactory->cloudConfig().getCloudService(endpoint, credentials);
        if (credentials && credentials->type() == Credentials::IAM)
            if (auto* aws = dynamic_cast<AWSCredentials*>(credentials.get()))
                aws->notifyContentChanged();
    }
    m_stats.reset();
    // 5-6: fonts.
    if (m_config.primaryConfig) {
        if (FcConfigUptoDate(nullptr)) {
            QOVLOG_TRACE(fontsLogger(), "Fonts are up to date, no need to reload");
        } else {
            QOVLOG_TRACE(fontsLogger(), "Re-loading fonts");
            // Covers only the reload: the object's destructor stops the thread when this block
            // ends, whether or not the reload worked.
            WatchUpdater watch(m_nProgressFd, 1800, "font-reload", fontsLogger());
            watch.start();
            if (FcInitReinitialize()) {
                // A reload builds a new configuration with its own rescan interval, so the
                // automatic check is switched off again each time. Changes to the fonts are looked
                // for here, when a document is opened.
                FcConfigSetRescanInterval(nullptr, 0);
                if (m_pFontDB)
                    m_pFontDB->pangoFontMap(true);
            } else {
                QOVLOG_ERROR(fontsLogger(), "Cannot reload font configuration");
            }
        }
    }
    // Listing every font is costly, so the level is tested before any of the work and not just at
    // each message.
    if (qovlog::isEnabled(fontsLogger(), qovlog::Level::Trace)) {
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, nullptr);
        if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
            for (int i = 0; i < set->nfont; ++i) {
                // The strings stay owned by the pattern: they are not freed here and must not be
                // used after the font set is destroyed. A property the font lacks leaves its
                // pointer null, hence the placeholders.
                FcChar8 *family = nullptr, *style = nullptr, *file = nullptr;
                FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family);
                FcPatternGetString(set->fonts[i], FC_STYLE, 0, &style);
                FcPatternGetString(set->fonts[i], FC_FILE, 0, &file);
                QOVLOG_TRACE(fontsLogger(), "Fontconfig: %s, %s, %s",
                             family ? reinterpret_cast<const char*>(family) : "<unknown family>",
                             style ? reinterpret_cast<const char*>(style) : "<unknown style>",
                             file ? reinterpret_cast<const char*>(file) : "<unknown file>");
            }
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        if (m_pFontDB) {
            if (PangoFontMap* map = m_pFontDB->pangoFontMap(true)) {
                PangoFontFamily** families = nullptr;
                int count = 0;
                pango_font_map_list_families(map, &families, &count);
                for (int i = 0; i < count; ++i)
                    QOVLOG_TRACE(fontsLogger(), "Pango: %s", pango_font_family_get_name(families[i]));
                // Only the array belongs to the caller; the families in it belong to the font map
                // and must not be released.
                g_free(families);
            }
        }
    }
    // 7-9.
    const int64_t maxAge = cacheMaxAgeNs(uri);
    m_bWrapper = false;
    m_strWrapperText.clear();
    // Needed before the fetch, since the wall clock it computes is handed to the accessor and to
    // the runtime root below. It is called again once the document is open.
    resetTimeToDisplay();
    const int64_t openStart = m_pClock->now();
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        m_tLastRendered = 0;
        m_duration = svg::ClockValue(svg::ClockValue::Unresolved, svg::ticks(0));
    }
    // A size that was never set would give a wrapper document without any area, so each dimension
    // falls back on its own.
    if (m_uWidth == 0)
        m_uWidth = 640;
    if (m_uHeight == 0)
        m_uHeight = 480;
    // 10: an empty URI.
    if (uri.getScheme().empty() && !uri.getPath().hasSegments() && !uri.getPath().isAbsolute())
        return -1;
    // 11: the content class.
    const ContentType type = m_pResourceFactory->getContentType(uri, URI(), -1, true, nullptr);
    const std::string typeText = type.mimeType();
    const char* cls = contentClass(typeText);

    // 12-15: the accessor and its content.
    int64_t wallClock = 0;
    std::string timedOut; // the wait for content ran out: the log says so, not "not found"
    try {
        if (*cls) {
            // For a quarter turn the wrapper is laid out with the sides swapped: a 1280x720 output
            // gets a 720x1280 document, which matches the swapped viewport that applySizes sets.
            const bool rotated =
                m_eOrientation == svg::OrientationRotateRight || m_eOrientation == svg::OrientationRotateLeft;
            const unsigned W = rotated ? m_uHeight : m_uWidth, H = rotated ? m_uWidth : m_uHeight;
            const std::string full = type.fullText().empty() ? typeText : type.fullText();
            const std::string doc = wrapperDocument(cls, uri.toString(false), full, W, H);
            m_bWrapper = true;
            m_strWrapperText = doc;
            // The wrapper text itself is the document, passed as a data URI. The accessor
            // therefore stands for the generated text and not for the media it refers to.
            m_pResAc = m_pResourceFactory->newResAc(URI::fromData(doc, "image/svg+xml"), URI(), -1, ResourceOptions());
        } else {
            ResourceOptions options = ContentProbe::documentOptions(uri);
            options.freshnessTime = maxAge;
            m_pResAc = m_pResourceFactory->newResAc(uri, URI(), -1, options);
        }
        lastResAc = m_pResAc;
        {
            std::lock_guard<std::mutex> g(m_timeMutex);
            // Copied under the lock once, so that the accessor, the digest, the runtime root and
            // the focus event all get the same time even if the clock moves on during the wait.
            wallClock = m_tWallClock;
        }
        m_pResAc->setResourceTime(svg::UTCClockValue(wallClock));
        m_pResAc->setDocSize(static_cast<int>(m_uWidth), static_cast<int>(m_uHeight), "xMidYMid");
        // 14: wait, bounded, for content that is not there yet.
        if (!m_pResAc->get(kGetAvailable)) {
            QOVLOG_DEBUG(mediaLogger(), "Waiting for %s to be available", uri.toUserString(false).c_str());
            // Uses the configured timeout, or 30 seconds when none is set. The first-show timeout
            // can only shorten it: with 30 s and 5 s the bound is 5 s, with 3 s and 5 s it stays 3
            // s.
            int64_t bound = m_config.availabilityTimeout.isResolved() ? m_config.availabilityTimeout.ticks.count()
                                                                       : 30000000000LL;
            if (nothingShows && m_config.primaryConfig && m_config.firstShowTimeout.isResolved())
                bound = std::min(bound, m_config.firstShowTimeout.ticks.count());
            const int64_t waitStart = m_pClock->now();
            for (;;) {
                m_pClock->sleep(kPollNs);
                writeProgress("start", false);
                if (m_pResAc->hasChanged(kGetAvailable, 0)) {
                    // The change may be the download failing: get reports that failure (it
                    // throws), so that what could not be fetched is never handed to the parser.
                    m_pResAc->get(kGetAvailable);
                    break;
                }
                if (m_pResAc->get(kGetAvailable))
                    break;
                // The player stops: the content will not be shown, whatever its server does.
                if (m_pResourceFactory->closing())
                    throw QOVError(QOVError::CANCELED, "The resource factory is closing");
                // Tested last in each pass, so content that arrives during the final sleep is
                // still accepted. The throw lands in the handler below, where timedOut being set
                // selects the message.
                if (m_pClock->now() - waitStart >= bound) {
                    timedOut = strfmt("No content from '%s' within %s: the download did not end in time",
                                      uri.toUserString(false).c_str(),
                                      svg::ClockValue(svg::ticks(bound)).unparse("s").c_str());
                    throw QOVError(QOVError::Errors(30), timedOut);
                }
            }
            QOVLOG_DEBUG(mediaLogger(), "Content available");
        }
        // What the document holds, so that a later change of its accessor that brings the same
        // bytes (a revalidation after an outage) does not restart it. Read off its own accessor:
        // a second one would fetch it again where the cache keeps nothing.
        if (!m_bWrapper) {
            // The accessor's own digest is preferred, and the stored one is asked for only when
            // the accessor cannot give it. Wrappers have no digest, because documentChanged opens
            // them again without comparing.
            if (std::optional<std::string> held = ContentProbe::heldDigest(*m_pResAc, kGetAvailable))
                m_strDigest = std::move(*held);
            else
                m_strDigest = ContentProbe::storedDigest(m_pResourceFactory, uri, ContentProbe::documentOptions(uri),
                                                         svg::UTCClockValue(wallClock));
        }
    } catch (const std::exception& e) {
        m_pTopLevel->log(6, svg::ClockValue(svg::ticks(0)), uri, timedOut.empty() ? "File not found" : timedOut);
        if (!timedOut.empty()) {
            QOVLOG_WARN(SVGDisplay::ms_pLoggerRender, "Get Failed: %s", timedOut.c_str());
        } else if (qovlog::isEnabled(SVGDisplay::ms_pLoggerRender, qovlog::Level::Warn)) {
            QOVError warning(QOVError::Errors(30), strfmt("Get Failed: %s", uri.toUserString(false).c_str()));
            QOVLOG_WARN(SVGDisplay::ms_pLoggerRender, "%s", warning.what());
        }
        QOVLOG_DEBUG(SVGDisplay::ms_pLoggerRender, "%s", e.what());
        // With no accessor left, reload does not call documentChanged, which uses m_pResAc without
        // testing it.
        m_pResAc.reset();
        return -1;
    }
    // 16: the runtime root.
    m_pTopLevel->setWallClock(svg::UTCClockValue(wallClock), svg::UTCClockValue(openStart));
    m_pTopLevel->attachDebugger(m_config.debugger);
    m_pTopLevel->setParameter(m_config.topLevelParameter);
    // One of the two servers is enough; the other is then passed on as null.
    if (m_pSharedVarServer || m_pWebStorageServer)
        m_pTopLevel->setSharedVariables(m_pSharedVarServer, m_pWebStorageServer);
    if (m_config.svgDBusAPI)
        m_pTopLevel->setDBusAPI(static_cast<svg::DBusAPI*>(m_config.svgDBusAPI));
    // 17: parse.
    if (!m_pTopLevel->open(m_pResAc, m_pResAc->getContentType())) {
        // The question names the language the content was read as.
        m_pTopLevel->log(8, svg::ClockValue(svg::ticks(0)), uri,
                         isSMILContent(m_pResAc->getContentType())
                             ? "Document cannot be parsed. Is this a SMIL file ?"
                             : "Document cannot be parsed. Is this an svg file ?");
        return -1;
    }
    // 18: opened. The document's time starts now that it can be shown: the clocks set before the
    // fetch and the parse would count that time as played, and a frame loop that keeps up with
    // the display would skip the document's start (a slow download by all of it).
    resetTimeToDisplay();
    // The rate is the inverse of the frame duration: 1001/60000 s gives 60000/1001, about 59.94
    // frames per second. A zero numerator would divide by zero, so the root is then told nothing.
    if (m_frameDuration.num != 0)
        m_pTopLevel->setDisplayFrameRate(double(m_frameDuration.den) / double(m_frameDuration.num));
    {
        std::lock_guard<std::mutex> g(m_timeMutex);
        m_tLoopStart = 0;
    }
    // Must follow resetTimeToDisplay, which sets the document time to 0: for a document tied to a
    // wall clock origin this call replaces that with the real position. It takes m_timeMutex
    // itself, so the guard above has to be gone by now.
    updateDuration(true);
    svg::Container* root = m_pTopLevel->topContainer();
    float sw = 640, sh = 480;
    if (root)
        root->getSuggestedViewPortSize(sw, sh, 640, 480, false);
    // Negative sizes are raised to 0 before the cast, because converting a negative float to
    // unsigned is undefined.
    m_uAutoWidth = static_cast<unsigned>(std::max(0.0f, std::round(sw)));
    m_uAutoHeight = static_cast<unsigned>(std::max(0.0f, std::round(sh)));
    const int64_t end = m_pClock->now();
    QOVLOG_INFO(mediaLogger(), "Open: %s (Size:%ix%i) (Dur: %s) in %dms", m_pResAc->getURIUserStr().c_str(),
                static_cast<int>(m_uAutoWidth), static_cast<int>(m_uAutoHeight), getDuration().unparse("hms").c_str(),
                openStart > 0 && end > 0 ? static_cast<int>((end - openStart) / 1000000) : 0);
    // The HDR parameters reach the player only on a processor that has both AVX2 and F16C;
    // elsewhere its settings are left as they are.
    if (player && gs_bHasAVX2 && gs_bHasF16C) {
        bool declared = false;
        const svg::DisplayInfo info = hdrDescription(root, declared);
        player->updateStaticHDRParams(info, info.frameBufferFormat != svg::DisplayInfo::sRGB8);
    }
    // Needs the opened root, whose viewport it sets, so it cannot run before the parse.
    applySizes();
    m_uri = uri;
    // The new document has not seen the focus change that happened before it was opened, so the
    // event is posted again for it.
    if (m_bHasFocus)
        postUIEvent(svg::EventTrigger::focusIn(svg::UTCClockValue(wallClock)));
    // The frame statistics start afresh, so that averages measured on the previous document do not
    // influence the step factor of this one. The factor never starts below 1.
    m_uStepFactor = std::max(1u, m_config.minStepFactor);
    m_uPrevStepFactor = 0;
    m_fPrevAverage = 0;
    m_uStepDownCount = 0;
    m_uStepDownThreshold = 1;
    m_uFrameCount = 0;
    m_fFrameTimeSum = 0;
    return 0;
}

// Closes the runtime root first and only then lets go of the accessor it was opened from. Repeated
// calls do no harm, since each part is tested or simply reset. The size, the URI and the digest
// are kept.
int SVGRender::close()
{
    if (!mlock())
        return -1;
    if (m_pTopLevel)
        m_pTopLevel->close();
    m_pProbe.reset();
    m_bReplacementReady = false;
    if (m_pResAc) {
        QOVLOG_INFO(mediaLogger(), "Close: %s", m_pResAc->getURIUserStr().c_str());
        m_pResAc.reset();
    }
    munlock();
    return 0;
}

void SVGRender::releaseScripts()
{
    // The document is closed before its script runtime is released. close() takes and releases the
    // lock itself, so the lock is taken a second time below.
    close();
    if (!mlock())
        return;
    if (m_pTopLevel)
        m_pTopLevel->releaseScriptRuntime();
    munlock();
}

// Returns 0 only when the current document was restarted in place from time 0. On -1 it was either
// closed, because of force or a changed source, or could not be restarted, and the caller has to
// open it again.
int SVGRender::reload(bool force)
{
    if (!mlock())
        return -1;
    QOVLOG_DEBUG(SVGDisplay::ms_pLoggerRender, "Rendering Reload()");
    if (force || (m_pResAc && documentChanged())) {
        close();
        munlock();
        return -1;
    }
    svg::Container* root = m_pTopLevel->topContainer();
    const bool restarted = root && root->restart(svg::ClockValue(svg::ticks(0)), false);
    munlock();
    return restarted ? 0 : -1;
}

// Called again and again by reload, it moves through three stages without waiting: the accessor
// reports a change, a probe fetches the new version, and its digest is compared. Only different
// bytes, or a document that cannot be compared, give true. The caller must make sure that m_pResAc
// is set.
bool SVGRender::documentChanged()
{
    // Once found, a replacement stays reported until close() or openURI clears the flag, so the
    // answer does not flip back.
    if (m_bReplacementReady)
        return true;
    if (!m_pProbe) {
        if (!m_pResAc->hasChanged(ResAc::GET_DEFAULT, 0))
            return false;
        // A generated document, or one whose bytes are not known, is opened again as it is.
        if (m_bWrapper || m_strDigest.empty())
            return m_bReplacementReady = true;
        const auto now = std::chrono::steady_clock::now();
        // A change reported 0.4 s after the last probe started is put off: the answer is false,
        // and a later call asks the accessor again.
        if (now - m_tLastProbe < kProbeInterval)
            return false;
        m_tLastProbe = now;
        int64_t wallClock = 0;
        {
            std::lock_guard<std::mutex> g(m_timeMutex);
            wallClock = m_tWallClock;
        }
        m_pProbe = std::make_unique<ContentProbe>(m_pResourceFactory, m_uri, ContentProbe::documentOptions(m_uri),
                                                  svg::UTCClockValue(wallClock));
    }
    // The probe lives across calls: while it is fetching, it is kept and polled again on the next
    // call, and the document on screen plays on.
    switch (m_pProbe->poll()) {
    case ContentProbe::Fetching:
        return false;
    case ContentProbe::Failed:
        // What shows stays; the accessor reports the next change (the server back).
        m_pProbe.reset();
        return false;
    case ContentProbe::Whole:
        break;
    }
    if (m_pProbe->digest() != m_strDigest) {
        m_pProbe.reset();
        return m_bReplacementReady = true;
    }
    // The same bytes: the document plays on, and the new accessor, which has seen this version,
    // is the one asked about the next change.
    QOVLOG_DEBUG(mediaLogger(), "Unchanged: %s", m_pResAc->getURIUserStr().c_str());
    if (ResAcPtr res = m_pProbe->accessor()) {
        // The replacement accessor takes over the logging setting and the document size of the one
        // it replaces, because it was created by the probe and not by openURI.
        res->setLogErrors(m_pResAc->logErrors());
        res->setDocSize(static_cast<int>(m_uWidth), static_cast<int>(m_uHeight), "xMidYMid");
        m_pResAc = res;
    }
    m_pProbe.reset();
    return false;
}

bool SVGRender::isDocumentFinished()
{
    svg::Container* root = m_pTopLevel ? m_pTopLevel->topContainer() : nullptr;
    if (!root)
        return false;
    std::lock_guard<std::mutex> g(m_timeMutex);
    return root->topTimeContainerEnded();
}

// Takes the duration from the document when it is known, and otherwise once the top time container
// has ended. With applyOrigin it also moves the document time to where the wall clock says
// playback should be. It locks m_timeMutex, which a caller must not already hold.
const svg::ClockValue& SVGRender::updateDuration(bool applyOrigin)
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    svg::Container* root = m_pTopLevel->topContainer();
    if (!root) {
        m_duration = svg::ClockValue(svg::ClockValue::Unresolved, svg::ticks(0));
        return m_duration;
    }
    bool skipFinished = false;
    if (root->documentDurationKnown()) {
        m_duration = root->documentDuration();
        const int64_t origin = root->wallClockOrigin();
        if (applyOrigin && origin > 0) {
            int64_t t = m_tWallClock > 0 ? m_tWallClock - origin : 0;
            if (m_duration.isResolved() && m_duration.ticks.count() > 0) {
                const int64_t d = m_duration.ticks.count();
                // Folds the elapsed time into one run of the document: 125 s after the origin with
                // a duration of 60 s gives 5 s. The remainder takes the sign of the dividend, so
                // 10 s before the origin gives -10, which the next step turns into 50.
                t %= d;
                if (t < 0)
                    t += d;
            }
            m_tDocumentTime = t;
            skipFinished = !root->topTimeContainerEnded();
        }
    }
    if (!skipFinished && root->topTimeContainerEnded())
        m_duration = root->documentDuration();
    // Keeps the rule that a resolved duration is greater than zero; a zero or negative one is
    // reported as unresolved.
    if (m_duration.isResolved() && m_duration.ticks.count() <= 0)
        m_duration = svg::ClockValue(svg::ClockValue::Unresolved, svg::ticks(0));
    return m_duration;
}

svg::ClockValue SVGRender::getDuration()
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    return m_duration;
}

// Chooses the time of the first frame and sets the document back to time 0. In hurry-up mode the
// largest rendering delay is added to the current time before rounding down; otherwise the current
// time is rounded up, so the frame is not already past.
void SVGRender::resetTimeToDisplay()
{
    std::lock_guard<std::mutex> g(m_timeMutex);
    const int64_t now = m_pClock->now();
    m_tFrameTime = m_config.hurryUp ? m_frameDuration.floor(now + m_tMaxRenderingDelay, 1000000000, 1, 0)
                                    : m_frameDuration.ceil(now, 1000000000, 1, 0);
    // The offset is added only to a valid frame time. Otherwise the wall clock stays 0, which
    // updateDuration reads as not known.
    m_tWallClock = m_tFrameTime > 0 ? m_tFrameTime + m_tWallClockOffset : 0;
    m_tDocumentTime = 0;
    m_tLoopStart = 0;
    m_tNextFrameTime = m_tFrameTime;
}

bool SVGRender::mustReopen(unsigned width, unsigned height)
{
    // Has to be asked before the new size is stored, as it compares with the current one. Other
    // documents carry no generated size and are fitted by applySizes alone.
    return m_bWrapper && (width != m_uWidth || height != m_uHeight);
}

bool SVGRender::applySizes()
{
    if (!mlock())
        return false;
    svg::Container* root = m_pTopLevel ? m_pTopLevel->topContainer() : nullptr;
    if (!root || !root->hasRootElement()) {
        munlock();
        return false;
    }
    const float W = static_cast<float>(m_uWidth), H = static_cast<float>(m_uHeight);
    float cw = W, ch = H, ox = 0, oy = 0;
    // A margin of half the width or more would leave no picture: at most 49 percent a side.
    const int margin = std::clamp(m_nOverscanMargin, 0, 49);
    if (margin >= 1 && m_uWidth > 0) {
        // Example: a margin of 5 on 1920x1080 gives 45 * 1920 * 2 / 100 = 1728, then a height of
        // 972 and offsets of 96 and 54, so the picture stays centred.
        uint32_t c = static_cast<uint32_t>(50 - margin) * m_uWidth * 2u / 100u;
        // Rounds down to an even width: 1366 with a margin of 5 gives 1229 and then 1228.
        c &= ~1u;
        cw = static_cast<float>(c);
        ch = cw * H / W;
        ox = (W - cw) / 2;
        oy = (H - ch) / 2;
    }
    // An explicit content size replaces the one from the margin and drops its centring, so only
    // the configured offsets place the picture. Both dimensions must be set.
    if (m_uContentWidth != 0 && m_uContentHeight != 0) {
        cw = static_cast<float>(m_uContentWidth);
        ch = static_cast<float>(m_uContentHeight);
        ox = oy = 0;
    }
    float sx = 1;
    float n = 0;
    switch (m_eAspectRatio) {
    case Aspect4x3: n = ch * 1.3333334f; break;
    case Aspect16x10: n = ch * 1.6f; break;
    case Aspect16x9: n = ch * 1.7777778f; break;
    default: break;
    }
    // The document is laid out at the width its aspect ratio asks for, and sx squeezes or
    // stretches that onto the real one. A 720x576 output at 16:9 is laid out 1024 wide with sx =
    // 720 / 1024, about 0.70. From here on sx * cw is the width on the output.
    if (n > 0) {
        sx = cw / n;
        cw = n;
    }
    m_fViewportWidth = cw;
    m_fViewportHeight = ch;
    const float x0 = static_cast<float>(m_nOffsetX), y0 = static_cast<float>(m_nOffsetY);
    float vw = cw, vh = ch;
    svg::Matrix& m = m_transform;
    // Each matrix turns or mirrors the picture and then shifts it back into the output area.
    // Rotated right on 1280x720 with sx = 1, the document's origin lands at (0, 720) and its point
    // (720, 0) at (0, 0). The quarter turns also swap the viewport sides, while m_fViewportWidth
    // and m_fViewportHeight keep the unswapped values.
    switch (m_eOrientation) {
    case svg::OrientationRotateRight:
        m = svg::Matrix(0, -1, sx, 0, ox - x0, oy + ch - y0);
        vw = ch;
        vh = cw;
        break;
    case svg::OrientationRotate180: m = svg::Matrix(-sx, 0, 0, -1, ox + sx * cw - x0, oy + ch - y0); break;
    case svg::OrientationRotateLeft:
        m = svg::Matrix(0, 1, -sx, 0, ox + sx * cw - x0, oy - y0);
        vw = ch;
        vh = cw;
        break;
    case svg::OrientationFlipVert: m = svg::Matrix(sx, 0, 0, -1, ox - x0, oy + ch - y0); break;
    case svg::OrientationFlipHor: m = svg::Matrix(-sx, 0, 0, 1, ox + sx * cw - x0, oy - y0); break;
    default: m = svg::Matrix(sx, 0, 0, 1, ox - x0, oy - y0); break;
    }
    root->setViewport(vw, vh, "xMidYMid", m_config.background);
    munlock();
    return true;
}
