/*
 * Parses the conditional-processing attributes into two bit masks and four token lists, and
 * decides in match() whether they all hold. Feature and extension names lose their prefix and are
 * looked up in keyword tables; the bits found are ORed together, with bit 63 set for a name that
 * has no entry. The other attributes are split into lists, each paired with a flag that tells an
 * absent attribute from an empty one. match() only reads this state, so the attributes have to be
 * parsed before it is asked.
 */
#include "device/svglib/graphics/Conditional.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace svg {

namespace {

// n must lie in 0 to 63. The operand is widened before the shift because a plain int could not
// hold bits such as 31 or 63.
constexpr uint64_t bit(int n)
{
    return uint64_t(1) << n;
}

template <class... B> constexpr uint64_t bits(B... b)
{
    return (bit(b) | ...);
}

// Aggregate names expand to the bits of their members, so requiring one means requiring them all.
// kStatic holds bit 25, which kSupportedFeatures leaves out, so a requirement on it, or on a set
// built from it, does not pass match().
constexpr uint64_t kStatic = bits(0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 25, 26, 28);
constexpr uint64_t kStaticDOM = kStatic | bits(18, 19, 20);
constexpr uint64_t kAnimated = kStatic | bit(21);
constexpr uint64_t kInteractive = bits(1, 31);
// Bits 29 and 30 are left out: "SVG-all" does not ask for TransformedVideo or ComposedVideo, which
// count only when named themselves.
constexpr uint64_t kAll = bits(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                               24, 25, 26, 27, 28, 31);

// The 38 names of the SVG Tiny 1.2 feature strings, with the aggregates after them.
const StringToQChoiceMap::Entry kFeatureStrings[] = {
    {Quark("CoreAttribute"), bit(0)},
    {Quark("NavigationAttribute"), bit(1)},
    {Quark("Structure"), bit(2)},
    {Quark("ConditionalProcessing"), bit(3)},
    {Quark("ConditionalProcessingAttribute"), bit(4)},
    {Quark("Image"), bit(5)},
    {Quark("Prefetch"), bit(6)},
    {Quark("Discard"), bit(7)},
    {Quark("Shape"), bit(8)},
    {Quark("Text"), bit(9)},
    {Quark("PaintAttribute"), bit(10)},
    {Quark("OpacityAttribute"), bit(11)},
    {Quark("GraphicsAttribute"), bit(12)},
    {Quark("Gradient"), bit(13)},
    {Quark("SolidColor"), bit(14)},
    {Quark("Hyperlinking"), bit(15)},
    {Quark("XlinkAttribute"), bit(16)},
    {Quark("ExternalResourcesRequired"), bit(17)},
    {Quark("ExternalResourcesRequiredAttribute"), bit(17)},
    {Quark("Scripting"), bit(18)},
    {Quark("Handler"), bit(19)},
    {Quark("Listener"), bit(20)},
    {Quark("TimedAnimation"), bit(21)},
    {Quark("Animation"), bit(22)},
    {Quark("Audio"), bit(23)},
    {Quark("Video"), bit(24)},
    {Quark("Font"), bit(25)},
    {Quark("Extensibility"), bit(26)},
    {Quark("MediaAttribute"), bit(27)},
    {Quark("TextFlow"), bit(28)},
    {Quark("TransformedVideo"), bit(29)},
    {Quark("ComposedVideo"), bit(30)},
    {Quark("EditableTextAttribute"), bit(31)},
    {Quark("SVG-static"), kStatic},
    {Quark("SVG-static-DOM"), kStaticDOM},
    {Quark("SVG-animated"), kAnimated},
    {Quark("SVG-interactive"), kInteractive},
    {Quark("SVG-all"), kAll},
};
// Guards the literal count passed in featureMap(); a new entry has to change both numbers.
static_assert(sizeof(kFeatureStrings) / sizeof(kFeatureStrings[0]) == 38);

// The 16 names of the SVG 1.1 feature strings; they share the bits of the table above.
const StringToQChoiceMap::Entry kSVG11FeatureStrings[] = {
    {Quark("CoreAttribute"), bit(0)},
    {Quark("BasicStructure"), bit(2)},
    {Quark("BasicPaintAttribute"), bit(10)},
    {Quark("BasicGraphicsAttribute"), bit(12)},
    {Quark("Hyperlinking"), bit(15)},
    {Quark("XlinkAttribute"), bit(16)},
    {Quark("ConditionalProcessing"), bit(3)},
    {Quark("Shape"), bit(8)},
    {Quark("Image"), bit(5)},
    {Quark("BasicText"), bit(9)},
    {Quark("BasicFont"), bit(25)},
    {Quark("Animation"), bit(21)},
    {Quark("Extensibility"), bit(26)},
    {Quark("base"), kAnimated},
    {Quark("interactivity"), kInteractive},
    {Quark("all"), kAll},
};
static_assert(sizeof(kSVG11FeatureStrings) / sizeof(kSVG11FeatureStrings[0]) == 16);

// Bits 1 to 5 of the extension mask, numbered apart from the feature bits. Bit 6 has no entry here
// because parseRequiredExtensions sets it itself. The count in extensionMap() must follow this
// table by hand, as no assertion ties them.
const StringToQChoiceMap::Entry kExtensionStrings[] = {
    {Quark("AbsoluteTimeAttribute"), bit(1)}, {Quark("AccountingAttribute"), bit(2)},
    {Quark("CacheControlAttribute"), bit(3)}, {Quark("AudioDelayAttribute"), bit(4)},
    {Quark("AuxCmd"), bit(5)},
};

const StringToQChoiceMap& featureMap()
{
    static const StringToQChoiceMap map(kFeatureStrings, 38);
    return map;
}

const StringToQChoiceMap& svg11FeatureMap()
{
    static const StringToQChoiceMap map(kSVG11FeatureStrings, 16);
    return map;
}

const StringToQChoiceMap& extensionMap()
{
    static const StringToQChoiceMap map(kExtensionStrings, 5);
    return map;
}

// Built before main, as the other keyword tables are.
[[maybe_unused]] const bool kTablesBuilt = (featureMap(), svg11FeatureMap(), extensionMap(), true);

// Spelled out instead of using isspace, so vertical tab and form feed stay part of a token and the
// locale has no say.
bool isWsp(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void split(const char* text, vector<std::string>& out, bool commas)
{
    out.clear();
    if (!text)
        return;
    const char* p = text;
    auto separator = [commas](char c) { return isWsp(c) || (commas && c == ','); };
    while (*p) {
        // A run of separators is skipped as one, so "en,, fr" with commas on gives just "en" and
        // "fr", and no token is ever empty.
        while (*p && separator(*p))
            ++p;
        const char* start = p;
        while (*p && !separator(*p))
            ++p;
        if (p > start)
            out.append(std::string(start, p));
    }
}

bool startsWith(const std::string& s, const char* prefix, size_t& rest)
{
    size_t n = std::strlen(prefix);
    // A string shorter than the prefix compares unequal, so rest is set only when that many
    // characters are really there.
    if (s.compare(0, n, prefix) != 0)
        return false;
    rest = n;
    return true;
}

} // namespace

const char* const Conditional::kTinyFeaturePrefix = "http://www.w3.org/Graphics/SVG/feature/1.2/#";
const char* const Conditional::kSVG11FeaturePrefix = "http://www.w3.org/TR/SVG11/feature#";
const char* const Conditional::kExtensionPrefix = "http://www.morvanel.com/ns/qov/feature#";
const char* const Conditional::kXHTMLNamespace = "http://www.w3.org/1999/xhtml";

// While this is null, match() falls back to checkFormatStandIn.
bool (*Conditional::ms_pfnCheckFormat)(const std::string&) = nullptr;

uint64_t Conditional::parseFeature(const char* name)
{
    uint64_t v = 0;
    // Zero can stand for "not found" because every table entry has at least one bit set.
    return featureMap().lookup(name, v) ? v : 0;
}

uint64_t Conditional::parseSVG11Feature(const char* name)
{
    uint64_t v = 0;
    return svg11FeatureMap().lookup(name, v) ? v : 0;
}

uint64_t Conditional::parseExtension(const char* name)
{
    uint64_t v = 0;
    return extensionMap().lookup(name, v) ? v : 0;
}

void Conditional::parseStringVectorWspSeparated(const char* text, vector<std::string>& out)
{
    split(text, out, false);
}

void Conditional::parseStringVectorCommaWspSeparated(const char* text, vector<std::string>& out)
{
    split(text, out, true);
}

void Conditional::parseRequiredFeatures(const char* text)
{
    // Starting from zero makes a second parse replace the first instead of adding to it.
    m_uFeatures = 0;
    vector<std::string> tokens;
    split(text, tokens, false);
    for (const std::string& t : tokens) {
        size_t rest = 0;
        uint64_t v = 0;
        if (startsWith(t, kTinyFeaturePrefix, rest))
            v = parseFeature(t.c_str() + rest);
        else if (startsWith(t, kSVG11FeaturePrefix, rest))
            v = parseSVG11Feature(t.c_str() + rest);
        // Shape and Text together give bits 8 and 9, mask 0x300, which match() accepts. One
        // unknown name adds bit 63, which is outside the supported set, so the whole attribute
        // fails however many other names are known.
        m_uFeatures |= v ? v : kUnknownBit;
    }
    // A mask of zero means "no condition" to match(). An attribute without tokens would look the
    // same, so it is marked as failing instead.
    if (m_uFeatures == 0)
        m_uFeatures = kUnknownBit;
}

void Conditional::parseRequiredExtensions(const char* text)
{
    m_uExtensions = 0;
    vector<std::string> tokens;
    split(text, tokens, false);
    for (const std::string& t : tokens) {
        size_t rest = 0;
        uint64_t v = 0;
        // The XHTML namespace must match as a whole, whereas the other extensions are a prefix
        // followed by a table name.
        if (t == kXHTMLNamespace)
            v = bit(6);
        else if (startsWith(t, kExtensionPrefix, rest))
            v = parseExtension(t.c_str() + rest);
        m_uExtensions |= v ? v : kUnknownBit;
    }
    if (m_uExtensions == 0)
        m_uExtensions = kUnknownBit;
}

void Conditional::parseSystemLanguage(const char* text)
{
    // The flag records that the attribute was present. With an empty list it makes match() fail,
    // while an absent attribute sets no condition. The three parsers below work the same way.
    m_bLanguagesGiven = true;
    split(text, m_vLanguages, true);
}

void Conditional::parseRequiredFormats(const char* text)
{
    m_bFormatsGiven = true;
    split(text, m_vFormats, false);
}

void Conditional::parseRequiredFonts(const char* text)
{
    m_bFontsGiven = true;
    split(text, m_vFonts, false);
}

void Conditional::parseMultiScreenId(const char* text)
{
    m_bScreenIdsGiven = true;
    split(text, m_vScreenIds, true);
}

// Conditions are combined with AND, and the first that fails ends the test. A default-constructed
// object has no conditions and matches with or without a document.
bool Conditional::match(Container* document) const
{
    // Any required bit outside the supported set survives the mask and fails the test.
    if (m_uFeatures & ~kSupportedFeatures)
        return false;
    if (m_uExtensions & ~kSupportedExtensions)
        return false;
    TopLevel* root = document ? document->topLevel() : nullptr;
    if (m_bLanguagesGiven) {
        bool any = false;
        // One accepted language is enough. Without a root no tag can be accepted, so a given
        // systemLanguage then fails.
        for (const std::string& tag : m_vLanguages)
            if (root && root->checkSystemLanguage(tag)) {
                any = true;
                break;
            }
        if (!any)
            return false;
    }
    if (m_bFormatsGiven) {
        if (m_vFormats.empty())
            return false;
        // Unlike languages, every listed format has to pass. The empty list is refused beforehand
        // because this loop would let it through.
        for (const std::string& mime : m_vFormats)
            if (!(ms_pfnCheckFormat ? ms_pfnCheckFormat(mime) : checkFormatStandIn(mime)))
                return false;
    }
    // Every font name passes: fonts are found (or substituted) at layout time.
    if (m_bFontsGiven && m_vFonts.empty())
        return false;
    if (m_bScreenIdsGiven) {
        // Without a root the screen id is empty, and since split() yields no empty tokens, no
        // listed id can equal it.
        const std::string screen = root ? root->screenId() : std::string();
        bool any = false;
        for (const std::string& id : m_vScreenIds)
            any |= id == screen;
        if (!any)
            return false;
    }
    return true;
}

// Comparisons are case-sensitive: "image/PNG" is refused.
bool Conditional::checkFormatStandIn(const std::string& mimeType)
{
    for (const char* fixed : {"image/png", "image/jpeg", "image/svg+xml", "application/pdf"})
        if (mimeType == fixed)
            return true;
    // The length used below is sizeof minus one, to leave the terminating zero out of the
    // comparison.
    static const char kWave[] = "audio/vnd.wave;codec=";
    if (mimeType.compare(0, sizeof kWave - 1, kWave) == 0) {
        const char* digits = mimeType.c_str() + sizeof kWave - 1;
        char* end = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an old ERANGE
        // would otherwise reject a good number.
        errno = 0;
        long codec = std::strtol(digits, &end, 10);
        // Refuses a codec without digits or out of range for long. "codec=55" reads as 55 and
        // passes; "codec=3" parses but is not in the list.
        if (end == digits || errno == ERANGE)
            return false;
        for (long ok : {0L, 1L, 2L, 6L, 7L, 14L, 50L, 55L, 64L, 83L})
            if (codec == ok)
                return true;
        return false;
    }
    static const char kAvi[] = "video/vnd.avi;codec=";
    if (mimeType.compare(0, sizeof kAvi - 1, kAvi) == 0) {
        // The tag must equal an entry exactly, case included: "DIVX" and "divx" are both listed,
        // "Divx" is not. An unlisted tag falls through to the final false.
        const std::string tag = mimeType.substr(sizeof kAvi - 1);
        for (const char* ok : {"H261", "H262", "H263", "H264", "H265", "JPEG", "MJPG", "MP42", "MPEG", "RV20",
                               "RV30", "RV40", "WMV1", "WMV2", "WMV3", "WVC1", "X264", "XVID", "DIV3", "DIV4",
                               "DIV5", "DIVX", "divx", "DX50", "MP2V", "MP2T", "MP2A", "MPES", "MMES"})
            if (tag == ok)
                return true;
    }
    return false;
}

} // namespace svg
