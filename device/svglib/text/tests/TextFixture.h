// Shared set-up of the text layout tests: a private Fontconfig configuration over the three
// test font packages, a FreeType library and font database, and a recording paint context
// that also records font selections and glyph calls.
#pragma once

#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/text/TextLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace svg::texttest {

// The folder of the private configuration (fonts.conf, cache); made on first use, removed at exit.
const std::string& fontConfigDir();
// Sets FONTCONFIG_FILE to the private configuration and reinitialises Fontconfig; idempotent.
void usePrivateFonts();
std::string run(const std::string& command);

class GlyphRecordingPaintCtx : public RecordingPaintCtx {
public:
    struct FontCall {
        float size;
        std::string file;
        int index;
        int loadFlags;
        int synth;
    };
    struct Event {
        std::string op; // "setFont", "glyphs", "rect"
        FontCall font{};
        std::vector<Glyph> glyphs;
        float rotate = 0;
        Properties::PaintParams params;
        float x = 0, y = 0, w = 0, h = 0; // rect
    };

    GlyphRecordingPaintCtx() : RecordingPaintCtx(400, 200) {}
    void setFont(float size, FT_LibraryRec_* library, const std::string& fontFile, int faceIndex, int loadFlags,
                 int fontFlags) override;
    void fillAndStrokeGlyphs(const Matrix& ctm, const Properties::PaintParams& params, const Glyph* glyphs, int count,
                             float spacing, float opacity, const ClipList& clips) override;
    void fillAndStroke(const Matrix& ctm, const PathSpec& path, const Properties::PaintParams& params, float opacity,
                       const ClipList& clips, bool unclipped) override;

    std::vector<Event> events;
    std::string ops() const; // "F G R ..." one letter an event
};

class TextFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static TextLayout::FontParams font(const std::string& families, float size = 20, int weight = 400,
                                       Properties::FontStyle style = Properties::FontStyleNormal);
    static Properties::PaintParams fill(float opacity = 1);
    // Runs shaped without a layout against a layout line's: every item field, glyph and cluster.
    static void expectSameRuns(GSList* ours, PangoLayoutLine* theirs, const std::string& what);
    void add(TextLayout& l, const std::string& s, const TextLayout::FontParams& f, float increment = -1,
             Properties::TextDecoration deco = Properties::TextDecorationNone)
    {
        l.addText(s, f, fill(), increment, deco, fill());
    }

    static FT_LibraryRec_* ms_library;
    static std::unique_ptr<FontDB> ms_fonts;
};

} // namespace svg::texttest
