// svg::testing::RecordingTextLayout: a text layout for tests that keeps every appended run and
// shapes nothing. Header only; test binaries include it.
#pragma once

#include "device/svglib/dom/TextRunSink.h"

#include <vector>

namespace svg::testing {

class RecordingTextLayout : public TextRunSink {
public:
    struct Run {
        std::string text;
        Properties::FontParams font;
        Properties::PaintParams paint;
        float lineIncrement = -1;
        Properties::TextDecoration decoration = Properties::TextDecorationNone;
        Properties::PaintParams decorationPaint;
    };

    bool& whiteSpaceCarry() override { return m_bCarry; }
    void addText(const std::string& text, const Properties::FontParams& font, const Properties::PaintParams& paint,
                 float lineIncrement, Properties::TextDecoration decoration,
                 const Properties::PaintParams& decorationPaint) override
    {
        m_vRuns.push_back(Run{text, font, paint, lineIncrement, decoration, decorationPaint});
    }

    const std::vector<Run>& runs() const { return m_vRuns; }
    // The runs' texts joined, as the layout would see the characters.
    std::string text() const
    {
        std::string all;
        for (const Run& r : m_vRuns)
            all += r.text;
        return all;
    }

private:
    bool m_bCarry = false;
    std::vector<Run> m_vRuns;
};

} // namespace svg::testing
