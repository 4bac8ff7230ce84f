// XMLReaderDisplayConf: the parser of the display elements of the player configuration. The
// first displayEGL, displayHeadless or displayFile met inside configFile / player builds the
// output and ends the parse; unknown elements are skipped with their content. One reader per
// parse, on the loading thread.
#pragma once

#include "device/svgrender/SVGDisplay.h"
#include "utils/XMLReader.h"

#include <memory>

class XMLReaderDisplayConf : public XMLReader {
public:
    // Buffer counts are bounded to this range (a negative count would read as a huge one).
    static constexpr long kMinBuffers = 1;
    static constexpr long kMaxBuffers = 16;

    XMLReaderDisplayConf();
    ~XMLReaderDisplayConf() override;

    using XMLReader::init;
    // 1 goes on, 0 once an output is built (or one was built before).
    int parseElement() override;

    // The output built, handed over; empty when none was.
    std::unique_ptr<SVGDisplay> takeDisplay() { return std::move(m_pDisplay); }

private:
    // "nbBuffers": leading decimal digits (none: 0), 3 when missing, then bounded.
    uint32_t readBufferCount() const;
    // A non-empty string of decimal digits that fits in 32 bits, else the default.
    unsigned readUnsigned(const char* name, unsigned def) const;

    std::unique_ptr<SVGDisplay> m_pDisplay;
};
