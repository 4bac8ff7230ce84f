// XMLReaderConfig: the main configuration document's element handler. Dispatches sources,
// player and streaming sections to their readers, handles log, debugLog and logger itself and
// skips everything else. One document per reader, on the loading thread.
#pragma once

#include "utils/XMLReader.h"

class SVGPlayerConfig;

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
};

// XMLReaderContent: the sources section. Each SVG animation, image or video child becomes a
// source keyed by minus its sort value (priority, then document order).
class XMLReaderContent : public XMLReader {
public:
    explicit XMLReaderContent(SVGPlayerConfig* config);

    using XMLReader::init;
    int parseElement() override; // always 1

private:
    SVGPlayerConfig* m_pConfig;
    int32_t m_iCounter = 99;
};
