// svg::Conditional: the conditional-processing attributes of one element (requiredFeatures,
// requiredExtensions, systemLanguage, requiredFormats, requiredFonts, multiScreenId) and the test
// whether they hold for a document. Value type, copied with its element; player thread only. The
// name tables are built before main and read-only afterwards.
#pragma once

#include "device/svglib/dom/Vector.h"

#include <cstdint>
#include <string>

namespace svg {

class Container;

class Conditional {
public:
    // Bit 63 of either mask marks a name that is in no table (or an empty attribute).
    static constexpr uint64_t kUnknownBit = uint64_t(1) << 63;
    // Bit 25, the font feature: the player has no SVG fonts of its own, so it never passes.
    static constexpr uint64_t kFontBit = uint64_t(1) << 25;
    static constexpr uint64_t kSupportedFeatures = 0xFFFFFFFFu & ~kFontBit;
    static constexpr uint64_t kSupportedExtensions = 0x7Eu; // bits 1 to 6

    // The prefixes the feature and extension names follow.
    static const char* const kTinyFeaturePrefix;
    static const char* const kSVG11FeaturePrefix;
    static const char* const kExtensionPrefix;
    static const char* const kXHTMLNamespace;

    Conditional() = default;
    Conditional(const Conditional&) = default;
    Conditional& operator=(const Conditional&) = default;

    void parseRequiredFeatures(const char* text);
    void parseRequiredExtensions(const char* text);
    void parseSystemLanguage(const char* text);
    void parseRequiredFormats(const char* text);
    void parseRequiredFonts(const char* text);
    void parseMultiScreenId(const char* text);

    // True when every given condition holds on this player for the document: the languages and
    // screen id come from its runtime root (none: no language and an empty screen id).
    bool match(Container* document) const;

    uint64_t features() const { return m_uFeatures; }
    uint64_t extensions() const { return m_uExtensions; }
    const vector<std::string>& languages() const { return m_vLanguages; }
    const vector<std::string>& formats() const { return m_vFormats; }
    const vector<std::string>& fonts() const { return m_vFonts; }
    const vector<std::string>& screenIds() const { return m_vScreenIds; }

    // The bits of one name of a table (0: not in it). Lookups never intern the text.
    static uint64_t parseFeature(const char* name);
    static uint64_t parseSVG11Feature(const char* name);
    static uint64_t parseExtension(const char* name);

    // Splitting rules of the attribute values: white space is space, tab, LF and CR; the second
    // form also splits at commas. The list is emptied first.
    static void parseStringVectorWspSeparated(const char* text, vector<std::string>& out);
    static void parseStringVectorCommaWspSeparated(const char* text, vector<std::string>& out);

    // The media player's format test; until media playback joins, checkFormatStandIn answers.
    static bool (*ms_pfnCheckFormat)(const std::string& mimeType);
    // The fixed part of the format test: the still and document formats, WAVE codec numbers and
    // AVI FourCCs the player decodes (the demuxers' MIME table joins with media playback).
    static bool checkFormatStandIn(const std::string& mimeType);

private:
    uint64_t m_uFeatures = 0;
    uint64_t m_uExtensions = 0;
    bool m_bLanguagesGiven = false;
    vector<std::string> m_vLanguages;
    bool m_bFormatsGiven = false;
    vector<std::string> m_vFormats;
    bool m_bFontsGiven = false;
    vector<std::string> m_vFonts;
    bool m_bScreenIdsGiven = false;
    vector<std::string> m_vScreenIds;
};

} // namespace svg
