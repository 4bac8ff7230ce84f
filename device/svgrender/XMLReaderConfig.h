// XMLReaderConfig: the main configuration document's element handler. Dispatches sources,
// player and streaming sections to their readers, handles log, debugLog and logger itself and
// skips everything else; an element of the configuration's namespace (or of none) that no reader
// of the file knows is warned about once per name, with its line and the file. One document per
// reader, on the loading thread.
#pragma once

#include "utils/XMLReader.h"

#include <set>
#include <string>

class SVGPlayerConfig;
struct XMLName;

// The names already warned about in one document, shared by its readers.
struct UnknownElements {
    std::set<std::string> reported;
    // Warns "Unknown configuration element '<name>' at line N of FILE, skipped[: hint]" the first
    // time `name` is met; `reader` gives the line.
    void warn(const SVGPlayerConfig& config, const XMLReader& reader, const std::string& name, const char* hint);
};

class XMLReaderConfig : public XMLReader {
public:
    explicit XMLReaderConfig(SVGPlayerConfig* config);
    ~XMLReaderConfig() override;

    using XMLReader::init;
    // 1 to go on, or a nested reader's result (below 1 stops the document).
    int parseElement() override;

private:
    int streamingSection(int depth, bool empty);

    SVGPlayerConfig* m_pConfig;
    bool m_bInDebugLog = false;
    UnknownElements m_unknown;
};

// XMLReaderContent: the sources section. Each SVG animation, image or video child becomes a
// source keyed by minus its sort value (priority, then document order). Other children of the
// configuration's namespace or of none are warned about through `unknown` (when given).
class XMLReaderContent : public XMLReader {
public:
    explicit XMLReaderContent(SVGPlayerConfig* config, UnknownElements* unknown = nullptr);

    using XMLReader::init;
    int parseElement() override; // always 1

private:
    SVGPlayerConfig* m_pConfig;
    UnknownElements* m_pUnknown;
    int32_t m_iCounter = 99;
};
