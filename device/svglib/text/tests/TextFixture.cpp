/*
 * Gives the text tests one private Fontconfig configuration, one FreeType library and one font
 * database for the whole process, and helpers to record and compare what a layout produces.
 * SetUpTestSuite points Fontconfig at the private fonts before it makes the database, and later
 * suites reuse what the first one made. The paint context turns font selections, glyph runs and
 * paths into one ordered event list, so a test can check the sequence of calls as well as their
 * arguments. External tools started by the tests inherit the same font configuration through the
 * environment.
 */
#include "device/svglib/text/tests/TextFixture.h"

#include "device/svglib/graphics/PaintServer.h"
#include "utils/tests/PrivateFontConfig.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace svg::texttest {

namespace {

qovtest::PrivateFontConfig& privateFonts()
{
    // Built on the first call and shared from then on, so the folder from fontConfigDir() and the
    // file handed to Fontconfig belong to the same configuration, whichever is asked for first.
    static qovtest::PrivateFontConfig fonts(
        "qov-text-test",
        {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/tlwg", "/usr/share/fonts/truetype/Gargi"},
        {.systemRules = true, .unhinted = true});
    // for looking at the pictures of a failed comparison
    fonts.keep = std::getenv("QOV_KEEP_TEST_PICTURES") != nullptr;
    return fonts;
}

} // namespace

const std::string& fontConfigDir()
{
    static const std::string dir = privateFonts().folder.string();
    return dir;
}

void usePrivateFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The variable must be set before Fontconfig reinitialises, because that is when the
    // configuration is looked up again. The 1 replaces a value already in the environment. Child
    // processes inherit it, so pango-view and rsvg-convert choose from the same fonts.
    setenv("FONTCONFIG_FILE", privateFonts().file().c_str(), 1);
    FcInitReinitialize();
}

// Returns what the shell command writes to standard output; standard error is included if the
// command redirects it. The exit status is not passed on: a pipe that could not be opened and a
// command that printed nothing both give an empty string.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

void GlyphRecordingPaintCtx::setFont(float size, FT_LibraryRec_*, const std::string& fontFile, int faceIndex,
                                     int loadFlags, int fontFlags)
{
    Event e;
    e.op = "setFont";
    e.font = FontCall{size, fontFile, faceIndex, loadFlags, fontFlags};
    events.push_back(std::move(e));
}

void GlyphRecordingPaintCtx::fillAndStrokeGlyphs(const Matrix&, const Properties::PaintParams& params,
                                                 const Glyph* glyphs, int count, float spacing, float,
                                                 const ClipList&)
{
    Event e;
    e.op = "glyphs";
    // Copies the glyphs, so the event does not depend on the caller's array after the call. The
    // spacing argument is kept in the event's rotate field.
    e.glyphs.assign(glyphs, glyphs + count);
    e.rotate = spacing;
    e.params = params;
    events.push_back(std::move(e));
}

void GlyphRecordingPaintCtx::fillAndStroke(const Matrix& ctm, const PathSpec& path,
                                           const Properties::PaintParams& params, float opacity,
                                           const ClipList& clips, bool unclipped)
{
    // The base class records the call as well; the event added here gives the path its place among
    // the font and glyph events.
    RecordingPaintCtx::fillAndStroke(ctm, path, params, opacity, clips, unclipped);
    Event e;
    e.op = "rect";
    e.params = params;
    path.isRect(e.x, e.y, e.w, e.h);
    events.push_back(std::move(e));
}

// An event that is neither setFont nor glyphs gives R: setFont, glyphs, glyphs, rect reads "F G G
// R".
std::string GlyphRecordingPaintCtx::ops() const
{
    std::string s;
    for (const Event& e : events) {
        if (!s.empty())
            s += ' ';
        s += e.op == "setFont" ? "F" : e.op == "glyphs" ? "G" : "R";
    }
    return s;
}

FT_LibraryRec_* TextFixture::ms_library = nullptr;
std::unique_ptr<FontDB> TextFixture::ms_fonts;

void TextFixture::SetUpTestSuite()
{
    usePrivateFonts();
    if (!ms_library)
        FT_Init_FreeType(&ms_library);
    if (!ms_fonts)
        ms_fonts = std::make_unique<FontDB>(ms_library);
}

void TextFixture::TearDownTestSuite()
{
    // The database and library live for the process: Pango keeps fonts of the map cached.
}

TextLayout::FontParams TextFixture::font(const std::string& families, float size, int weight,
                                         Properties::FontStyle style)
{
    TextLayout::FontParams f;
    f.family.parse(families.c_str());
    f.size = size;
    f.weight = weight;
    f.style = style;
    return f;
}

Properties::PaintParams TextFixture::fill(float opacity)
{
    Properties::PaintParams p;
    p.fill.type = PaintServer::SOLID;
    p.fill.color = ColorSpec(1, 0, 0); // red: apart from the painter's own black, white and navy
    p.fillOpacity = opacity;
    return p;
}

// Walks both run lists in step. An ASSERT here returns from this helper alone, so the calling test
// goes on with its next check.
void TextFixture::expectSameRuns(GSList* ours, PangoLayoutLine* theirs, const std::string& what)
{
    ASSERT_NE(theirs, nullptr) << what;
    ASSERT_EQ(g_slist_length(ours), g_slist_length(theirs->runs)) << what;
    int n = 0;
    for (GSList *a = ours, *b = theirs->runs; a && b; a = a->next, b = b->next, ++n) {
        auto* x = static_cast<PangoGlyphItem*>(a->data);
        auto* y = static_cast<PangoGlyphItem*>(b->data);
        SCOPED_TRACE(what + ", run " + std::to_string(n));
        EXPECT_EQ(x->item->offset, y->item->offset);
        EXPECT_EQ(x->item->length, y->item->length);
        EXPECT_EQ(x->item->num_chars, y->item->num_chars);
        // Compares font objects by address: equal descriptions are not enough, both runs must hold
        // the same PangoFont.
        EXPECT_EQ(x->item->analysis.font, y->item->analysis.font);
        EXPECT_EQ(x->item->analysis.level, y->item->analysis.level);
        EXPECT_EQ(x->item->analysis.gravity, y->item->analysis.gravity);
        EXPECT_EQ(x->item->analysis.flags, y->item->analysis.flags);
        EXPECT_EQ(x->item->analysis.script, y->item->analysis.script);
        EXPECT_EQ(x->item->analysis.language, y->item->analysis.language);
        EXPECT_EQ(x->y_offset, y->y_offset);
        EXPECT_EQ(x->start_x_offset, y->start_x_offset);
        EXPECT_EQ(x->end_x_offset, y->end_x_offset);
        // Must stop on a mismatch, since the loop indexes both glyph arrays with the count of the
        // first.
        ASSERT_EQ(x->glyphs->num_glyphs, y->glyphs->num_glyphs);
        for (int i = 0; i < x->glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& g = x->glyphs->glyphs[i];
            const PangoGlyphInfo& h = y->glyphs->glyphs[i];
            EXPECT_EQ(g.glyph, h.glyph) << i;
            EXPECT_EQ(g.geometry.width, h.geometry.width) << i;
            EXPECT_EQ(g.geometry.x_offset, h.geometry.x_offset) << i;
            EXPECT_EQ(g.geometry.y_offset, h.geometry.y_offset) << i;
            EXPECT_EQ(g.attr.is_cluster_start, h.attr.is_cluster_start) << i;
            EXPECT_EQ(x->glyphs->log_clusters[i], y->glyphs->log_clusters[i]) << i;
        }
    }
}

} // namespace svg::texttest
