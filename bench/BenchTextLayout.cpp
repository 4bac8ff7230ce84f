// Text layout and painting beside plain Pango on Cairo: a 20,000-character paragraph wrapped
// at 1,000 px and 1,000 short labels, each laid out and painted into a Cairo image surface with
// the same fonts and widths; and a frame that only moves the text (no relayout). The first rows
// shape anew each time (a text never laid out before); the "Unchanged" rows lay out text that was
// laid out before and has not changed (an element asked again after something else about it
// changed), which the layout answers from its last shaping. The Pango rows report "x_pango" and
// "x_pango_unchanged": Pango's time (a new layout each time) over ours, measured just before in
// the same run (above 1: ours is faster); the machine is shared, absolute times wander.
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/text/TextLayout.h"

#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <log4cxx/logger.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

// Gives FT_Done_Face the signature of a cairo destroy callback.
void doneFace(void* face)
{
    FT_Done_Face(static_cast<FT_Face>(face));
}

// Size and wrap width are shared by our rows and the Pango rows; the ratios mean something only
// while both use the same values.
constexpr float kSize = 20;
constexpr int kWidth = 1000;

// Milliseconds per iteration of our rows, for the Pango rows' ratios.
double g_oursParagraphMs = 0;
// Zero means that the row has not run, and reportRatio then leaves its counter out. The benchmark
// library may call a row several times with growing iteration counts; the last call's figure
// stands.
double g_oursParagraphUnchangedMs = 0;
double g_oursLabelsMs = 0;
double g_oursLabelsUnchangedMs = 0;

// Wall time from construction on, so it is created right before the loop, after the setup.
class Timer {
public:
    Timer() : m_start(std::chrono::steady_clock::now()) {}
    double perIteration(const benchmark::State& state) const
    {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
        // No iterations give 0, which reportRatio treats as not measured.
        return state.iterations() > 0 ? ms / static_cast<double>(state.iterations()) : 0;
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// Pango at 12 ms against ours at 4 ms gives x_pango = 3.
void reportRatio(benchmark::State& state, double pangoMs, double oursMs, double oursUnchangedMs)
{
    if (oursMs > 0)
        state.counters["x_pango"] = pangoMs / oursMs;
    if (oursUnchangedMs > 0)
        state.counters["x_pango_unchanged"] = pangoMs / oursUnchangedMs;
}

FT_Library library()
{
    // One library for the whole process, shared by the font database and the faces that
    // CairoGlyphCtx opens. It is never released, so cached faces can rely on it.
    static FT_Library l = [] {
        FT_Library lib = nullptr;
        FT_Init_FreeType(&lib);
        return lib;
    }();
    return l;
}

svg::FontDB& fonts()
{
    // Logging as a preview runs (debug off: the font choice is logged at debug level); plain Pango
    // logs nothing.
    static const bool s_quiet = [] {
        // Turns off the root logger for the whole process, and does so before the font database
        // below is built.
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)s_quiet;
    static svg::FontDB db(library());
    return db;
}

// The glyph runs of the layout drawn with cairo's FreeType faces, one face per font file.
class CairoGlyphCtx : public svg::PaintCtx {
public:
    // The cairo context is borrowed: the caller keeps it alive and destroys it.
    explicit CairoGlyphCtx(cairo_t* cr) : PaintCtx(nullptr, svg::BackendCairo, svg::SurfaceARGB, 1, 1, 0, 0), m_cr(cr) {}
    ~CairoGlyphCtx() override
    {
        for (auto& [key, face] : m_faces)
            cairo_font_face_destroy(face.second); // the FreeType face goes with cairo's last reference
    }
    int flushWait() override { return 0; }
    void setFont(float size, FT_LibraryRec_*, const std::string& file, int index, int loadFlags, int) override
    {
        // Consecutive runs mostly in one font skip building the key and searching the map. The
        // cheap index test comes before the string comparison, and m_pLast is null until the first
        // face is set.
        if (m_pLast && index == m_iLastIndex && file == m_strLastFile) {
            cairo_set_font_face(m_cr, m_pLast); // the current face again: nothing to look up
            cairo_set_font_size(m_cr, size);
            return;
        }
        // The index is part of the key because one font file can hold several faces. The load
        // flags are not: a face keeps those of the call that first made it.
        auto key = file + ":" + std::to_string(index);
        auto it = m_faces.find(key);
        if (it == m_faces.end()) {
            FT_Face face = nullptr;
            FT_New_Face(library(), file.c_str(), index, &face);
            cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, loadFlags);
            // cairo keeps faces by FreeType face address: the face must outlive cairo's use of it.
            static cairo_user_data_key_t s_key;
            // Ties the FreeType face to the cairo face, so doneFace runs when cairo drops its last
            // reference, which can be later than this object's destructor.
            cairo_font_face_set_user_data(cf, &s_key, face, doneFace);
            it = m_faces.emplace(key, std::make_pair(face, cf)).first;
        }
        // These three fields describe one face and must change together, or the shortcut above
        // would pick the wrong one.
        m_pLast = it->second.second;
        m_iLastIndex = index;
        m_strLastFile = file;
        cairo_set_font_face(m_cr, m_pLast);
        cairo_set_font_size(m_cr, size);
    }
    // Paint parameters and clip are ignored: glyphs come out in the source colour of the cairo
    // context, the black set by Surface.
    void fillAndStrokeGlyphs(const svg::Matrix& m, const svg::Properties::PaintParams&, const Glyph* glyphs, int count,
                             float, float, const svg::ClipList&) override
    {
        // Both matrices list their six values in the same order. cairo_set_matrix replaces the
        // current matrix, so transforms do not add up from run to run.
        cairo_matrix_t cm = {m.a, m.b, m.c, m.d, m.e, m.f};
        cairo_set_matrix(m_cr, &cm);
        // The buffer is kept between calls, so once it has grown to the longest run no more memory
        // is allocated here.
        m_glyphs.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            m_glyphs[i] = cairo_glyph_t{glyphs[i].index, glyphs[i].x, glyphs[i].y};
        cairo_show_glyphs(m_cr, m_glyphs.data(), count);
    }

private:
    cairo_t* m_cr;
    std::map<std::string, std::pair<FT_Face, cairo_font_face_t*>> m_faces;
    // Borrowed: m_faces holds the reference, and its entries stay until the destructor.
    cairo_font_face_t* m_pLast = nullptr; // one of m_faces
    int m_iLastIndex = 0;
    std::string m_strLastFile;
    std::vector<cairo_glyph_t> m_glyphs;
};

// Builds the same 20,000 characters as paragraph() in BenchTextElements.cpp.
std::string paragraph()
{
    static const char* words[] = {"signage", "player", "shows", "the", "schedule", "of", "today", "with",
                                  "text", "wrapped", "inside", "areas", "and", "labels", "over", "video"};
    std::string s;
    for (int i = 0; s.size() < 20000; ++i) {
        s += words[(i * 7) % 16];
        s += ' ';
    }
    s.resize(20000);
    return s;
}

struct Surface {
    // Declared before cr, because members are initialised in this order and cr is created from the
    // surface.
    cairo_surface_t* surface;
    cairo_t* cr;
    Surface(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface))
    {
        cairo_set_source_rgb(cr, 0, 0, 0);
    }
    ~Surface()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

svg::TextLayout::FontParams benchFont()
{
    svg::TextLayout::FontParams f;
    f.family.parse("DejaVu Sans");
    f.size = kSize;
    return f;
}

// Shared by both paragraph rows; the flag picks the way the layout is emptied and the global that
// takes the time. Even in the unchanged row the first iteration shapes anew, as the layout starts
// out empty.
void runParagraph(benchmark::State& state, bool unchanged)
{
    std::string text = paragraph();
    Surface s(kWidth, 6000);
    CairoGlyphCtx ctx(s.cr);
    svg::TextLayout::PaintParams paint;
    svg::TextLayout::ClipRegion clip;
    svg::TextLayout layout;
    const svg::TextLayout::FontParams font = benchFont(); // made once, as Pango's font description
    Timer timer;
    for (auto _ : state) {
        // clear() lets the layout reuse its last shaping when the same text comes back;
        // clearAndForget() drops that too and forces the full work.
        if (unchanged)
            layout.clear();
        else
            layout.clearAndForget();
        // Either way of clearing removes the text, so it is added again in each iteration.
        layout.addText(text, font, paint, -1, svg::Properties::TextDecorationNone, paint);
        layout.analyseAndShapeArea(fonts(), svg::Matrix::identity, kWidth, -1, svg::TextRunParams::AlignStart,
                                   svg::TextRunParams::DisplayAuto, svg::TextRunParams::DirectionLTR);
        layout.render(ctx, fonts(), false, svg::Matrix::identity, 1, clip, 0, 0);
        // Makes cairo finish pending drawing inside the timed iteration; the Pango row does the
        // same.
        cairo_surface_flush(s.surface);
    }
    (unchanged ? g_oursParagraphUnchangedMs : g_oursParagraphMs) = timer.perIteration(state);
    // The Pango row reports a counter of the same name, so a difference in wrapping between the
    // two shows up.
    state.counters["lines"] = static_cast<double>(layout.boxes.empty() ? 0 : layout.boxes[0].lines.count());
}

void BM_ParagraphTextLayout(benchmark::State& state)
{
    runParagraph(state, false);
}

void BM_ParagraphTextLayoutUnchanged(benchmark::State& state)
{
    runParagraph(state, true);
}

void BM_ParagraphPlainPango(benchmark::State& state)
{
    std::string text = paragraph();
    Surface s(kWidth, 6000);
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    // At 72 dpi one point is one pixel.
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
    PangoContext* context = pango_font_map_create_context(map);
    // Keeps fractional glyph positions instead of rounding them to whole pixels.
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
    // Pango counts in units of 1/1024, so 20 px is passed as 20,480 and the width below, 1,000 px,
    // as 1,024,000.
    pango_font_description_set_absolute_size(desc, kSize * PANGO_SCALE);
    int lines = 0;
    Timer timer;
    for (auto _ : state) {
        // A new layout each time, so no layout result carries over; the font map and context do
        // stay warm between iterations.
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_width(layout, kWidth * PANGO_SCALE);
        // Breaks between words, and inside a word only when it does not fit on a line by itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        cairo_move_to(s.cr, 0, 0);
        pango_cairo_show_layout(s.cr, layout);
        cairo_surface_flush(s.surface);
        // Has to be read before the layout is released.
        lines = pango_layout_get_line_count(layout);
        g_object_unref(layout);
    }
    // The timer is read here, before the cleanup below.
    reportRatio(state, timer.perIteration(state), g_oursParagraphMs, g_oursParagraphUnchangedMs);
    state.counters["lines"] = lines;
    pango_font_description_free(desc);
    g_object_unref(context);
    g_object_unref(map);
}

void BM_ParagraphTranslationOnlyFrame(benchmark::State& state)
{
    std::string text = paragraph();
    Surface s(kWidth, 6000);
    CairoGlyphCtx ctx(s.cr);
    svg::TextLayout::PaintParams paint;
    svg::TextLayout::ClipRegion clip;
    svg::TextLayout layout;
    // Laid out once, before the loop: the timed part only checks the layout and paints it.
    layout.addText(text, benchFont(), paint, -1, svg::Properties::TextDecorationNone, paint);
    layout.analyseAndShapeArea(fonts(), svg::Matrix::identity, kWidth, -1, svg::TextRunParams::AlignStart,
                               svg::TextRunParams::DisplayAuto, svg::TextRunParams::DirectionLTR);
    float dy = 0;
    for (auto _ : state) {
        svg::Matrix m(1, 0, 0, 1, 0, dy);
        // The offset runs from 0 to 11 and starts over, so every frame differs from the last.
        dy = dy > 10 ? 0 : dy + 1;
        // The layout was made for the identity matrix and must also serve a pure translation. If
        // it does not, the row reports an error instead of passing off relayout work as a move.
        if (layout.layoutNotApplicable(m))
            state.SkipWithError("a translation asked for a relayout");
        layout.render(ctx, fonts(), false, m, 1, clip, 0, 0);
        cairo_surface_flush(s.surface);
    }
}

void BM_LabelsTextLayout(benchmark::State& state)
{
    Surface s(400, 40);
    CairoGlyphCtx ctx(s.cr);
    svg::TextLayout::PaintParams paint;
    svg::TextLayout::ClipRegion clip;
    svg::vector<float> xs, ys, none;
    // One x and one y place the start of the line; the third list stays empty. All labels are
    // painted on the same spot.
    xs.push_back(4);
    ys.push_back(24);
    svg::TextLayout layout;
    const svg::TextLayout::FontParams font = benchFont(); // made once, as Pango's font description
    Timer timer;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // clear() is enough here: the one layout serves all labels, so its last shaping
            // belongs to a different text, "Label 41" when "Label 42" comes.
            layout.clear();
            layout.addText("Label " + std::to_string(i), font, paint, -1, svg::Properties::TextDecorationNone,
                           paint);
            layout.analyseAndShapeLine(fonts(), svg::Matrix::identity, svg::TextRunParams::AnchorStart,
                                       svg::TextRunParams::DirectionLTR, xs, ys, none);
            layout.render(ctx, fonts(), false, svg::Matrix::identity, 1, clip, 0, 0);
        }
        cairo_surface_flush(s.surface);
    }
    g_oursLabelsMs = timer.perIteration(state);
}

// The same 1,000 labels, each with its own layout (as 1,000 text elements have), laid out again.
void BM_LabelsTextLayoutUnchanged(benchmark::State& state)
{
    Surface s(400, 40);
    CairoGlyphCtx ctx(s.cr);
    svg::TextLayout::PaintParams paint;
    svg::TextLayout::ClipRegion clip;
    svg::vector<float> xs, ys, none;
    xs.push_back(4);
    ys.push_back(24);
    // Lives across iterations, so from the second one on each layout meets the text it shaped
    // before. The first still shapes all 1,000.
    std::vector<svg::TextLayout> layouts(1000);
    const svg::TextLayout::FontParams font = benchFont();
    Timer timer;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            svg::TextLayout& layout = layouts[static_cast<size_t>(i)];
            layout.clear();
            layout.addText("Label " + std::to_string(i), font, paint, -1, svg::Properties::TextDecorationNone,
                           paint);
            layout.analyseAndShapeLine(fonts(), svg::Matrix::identity, svg::TextRunParams::AnchorStart,
                                       svg::TextRunParams::DirectionLTR, xs, ys, none);
            layout.render(ctx, fonts(), false, svg::Matrix::identity, 1, clip, 0, 0);
        }
        cairo_surface_flush(s.surface);
    }
    g_oursLabelsUnchangedMs = timer.perIteration(state);
}

void BM_LabelsPlainPango(benchmark::State& state)
{
    Surface s(400, 40);
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
    PangoContext* context = pango_font_map_create_context(map);
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(desc, kSize * PANGO_SCALE);
    Timer timer;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, desc);
            // Built inside the timed loop, as our rows build theirs, so both sides pay for the
            // string.
            std::string label = "Label " + std::to_string(i);
            pango_layout_set_text(layout, label.data(), static_cast<int>(label.size()));
            // Pango takes the current point as the top left corner of the layout.
            cairo_move_to(s.cr, 4, 4);
            pango_cairo_show_layout(s.cr, layout);
            g_object_unref(layout);
        }
        cairo_surface_flush(s.surface);
    }
    reportRatio(state, timer.perIteration(state), g_oursLabelsMs, g_oursLabelsUnchangedMs);
    pango_font_description_free(desc);
    g_object_unref(context);
    g_object_unref(map);
}

} // namespace

// Rows run in the order they are registered. Ours must stay ahead of the Pango row, which reads
// their times; a filter that selects only the Pango row yields no ratio.
BENCHMARK(BM_ParagraphTextLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphTextLayoutUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphPlainPango)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphTranslationOnlyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsTextLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsTextLayoutUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsPlainPango)->Unit(benchmark::kMillisecond);
