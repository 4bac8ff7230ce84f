// svg::TextRunSink: what character data needs of a text layout: its white-space carry flag and
// the operation that appends one run. The text layout implements it; tests record through
// testing/RecordingTextLayout.h. Player thread only.
#pragma once

#include "device/svglib/style/Properties.h"

#include <string>

namespace svg {

class TextRunSink {
public:
    virtual ~TextRunSink() = default;
    // True while the last character added was a collapsible space; the layout's owner starts it.
    virtual bool& whiteSpaceCarry() = 0;
    // Appends one run (an empty text is accepted); lineIncrement -1 means auto.
    virtual void addText(const std::string& text, const Properties::FontParams& font,
                         const Properties::PaintParams& paint, float lineIncrement,
                         Properties::TextDecoration decoration, const Properties::PaintParams& decorationPaint) = 0;
};

} // namespace svg
