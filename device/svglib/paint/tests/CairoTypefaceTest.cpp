/*
 * Checks how font selections pick faces through one process-wide cache, and what those faces hand
 * to Cairo. A selection asks the cache only when the file or face index changes; the cache's age
 * counts lookups, so the tests tell a skipped lookup from a hit, and log lines tell a hit from a
 * load. The fixture clears the cache around each test because that state would otherwise leak from
 * one to the next. Other tests follow font and load flags into matrices, hint styles and drawn
 * pixels, run several threads at once, and try the LRU template alone with a small capacity.
 */
#include "device/svglib/paint/internal/CairoTypeface.h"

#include "device/svglib/paint/FontCacheLRU.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

// Every test starts with an empty cache and a folder of distinct paths to DejaVu faces.
class CairoTypefaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svg::cairoClearFontCache();
        m_dir = fs::temp_directory_path() / ("typeface-test-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
        for (const auto& e : fs::directory_iterator(kDejaVuDir))
            if (e.path().extension() == ".ttf")
                m_fonts.push_back(e.path());
        // Directory iteration has no fixed order, so sorting makes face(i) link to the same font
        // on each run.
        std::sort(m_fonts.begin(), m_fonts.end());
        // A fatal failure in SetUp keeps the test body from running, so face() never takes a
        // remainder by an empty list's size.
        ASSERT_FALSE(m_fonts.empty()) << "fonts-dejavu-core missing";
    }
    void TearDown() override
    {
        svg::cairoClearFontCache();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // The i-th of many distinct file names, each a link to a real DejaVu face.
    std::string face(int i)
    {
        // The cache's key is the path and not the link's target, so a handful of real fonts can
        // supply more keys than the cache holds.
        fs::path p = m_dir / ("face" + std::to_string(i) + ".ttf");
        // The tests ask for the same number repeatedly, and create_symlink throws if the name is
        // taken.
        if (!fs::exists(p))
            fs::create_symlink(m_fonts[i % m_fonts.size()], p);
        return p.string();
    }
    std::string sans() const { return std::string(kDejaVuDir) + "/DejaVuSans.ttf"; }

    fs::path m_dir;
    std::vector<fs::path> m_fonts;
};

// The second call keeps file and face index and changes size, load flags and font flags. An
// unchanged age shows that these three are taken over without a lookup.
TEST_F(CairoTypefaceTest, reselectingTheCurrentFaceSkipsTheCache)
{
    svg::CairoFontSelection sel;
    sel.setFont(12, nullptr, sans(), 0, 0, 0);
    uint64_t age = svg::internal::cairoFontCacheAge();
    sel.setFont(20, nullptr, sans(), 0, 0x20, 1);
    EXPECT_EQ(svg::internal::cairoFontCacheAge(), age);
    EXPECT_EQ(sel.size(), 20);
    EXPECT_EQ(sel.loadFlags(), 0x20);
    EXPECT_TRUE(sel.bold());
    ASSERT_NE(sel.typeface(), nullptr);

    svg::CairoFontSelection other; // another context counts one lookup, a hit
    other.setFont(12, nullptr, sans(), 0, 0, 0);
    EXPECT_EQ(svg::internal::cairoFontCacheAge(), age + 1);
    EXPECT_EQ(other.typeface(), sel.typeface());
    EXPECT_EQ(svg::internal::cairoFontCacheSize(), 1u);
}

// The cache holds 25 faces. After faces 0 to 24, touching face 0 leaves face 1 as the oldest, so
// face 25 pushes out face 1.
TEST_F(CairoTypefaceTest, twentySixthFaceEvictsTheLeastRecentlyUsed)
{
    LogCapture capture("qov.svglib.paint");
    svg::CairoFontSelection sel;
    for (int i = 0; i < 25; ++i)
        sel.setFont(10, nullptr, face(i), 0, 0, 0);
    EXPECT_EQ(svg::internal::cairoFontCacheSize(), 25u);
    sel.setFont(10, nullptr, face(0), 0, 0, 0); // face 0 is now the most recent, face 1 the oldest
    sel.setFont(10, nullptr, face(25), 0, 0, 0);
    EXPECT_EQ(svg::internal::cairoFontCacheSize(), 25u);
    EXPECT_TRUE(svg::internal::cairoFontCacheHolds({face(0), 0}));
    EXPECT_FALSE(svg::internal::cairoFontCacheHolds({face(1), 0}));
    EXPECT_TRUE(svg::internal::cairoFontCacheHolds({face(25), 0}));

    // Counts whole lines that match exactly, so the 0x0 has to agree with the load flags given to
    // setFont in this test.
    auto loads = [&](const std::string& file) {
        int n = 0;
        for (const std::string& l : capture.lines())
            if (l == "DEBUG loaded face 0 from '" + file + "' with load_flags=0x0")
                ++n;
        return n;
    };
    EXPECT_EQ(loads(face(1)), 1);
    sel.setFont(10, nullptr, face(1), 0, 0, 0); // loads again from the file
    EXPECT_EQ(loads(face(1)), 2);
    EXPECT_EQ(loads(face(0)), 1);
    // Loading face 1 again needed a place, and face 2 was the oldest by then.
    EXPECT_FALSE(svg::internal::cairoFontCacheHolds({face(2), 0}));
}

// The failure is kept in the cache under its key, so the second selection finds it and neither
// tries nor logs again. Face 7 of an existing file is a separate key and logs its own line. After
// a failure both typeface() and cairoFace() are null.
TEST_F(CairoTypefaceTest, unloadableFaceLogsOnceAndFallsBackToTheDefaultFace)
{
    LogCapture capture("qov.svglib.paint");
    const std::string missing = (m_dir / "missing.ttf").string();
    svg::CairoFontSelection a, b;
    a.setFont(10, nullptr, missing, 0, 0, 0);
    b.setFont(10, nullptr, missing, 0, 0, 0);
    a.setFont(10, nullptr, sans(), 7, 0, 0); // a face index the file does not have
    int failures = 0;
    for (const std::string& l : capture.lines())
        if (l == "ERROR failed loading face 0 from '" + missing + "'")
            ++failures;
    EXPECT_EQ(failures, 1) << capture.text();
    EXPECT_NE(capture.text().find("failed loading face 7 from '" + sans() + "'"), std::string::npos);
    EXPECT_EQ(b.typeface(), nullptr);
    EXPECT_EQ(b.cairoFace(), nullptr);
    EXPECT_TRUE(svg::internal::cairoFontCacheHolds({missing, 0}));
}

// A path that is a prefix sorts first, even with the larger face index 5. Bytes are compared
// without regard to letter case rules, so 'A' (0x41) comes before 'a' (0x61). A key is not less
// than itself, which a strict ordering needs.
TEST_F(CairoTypefaceTest, keysOrderByPathBytesThenFaceIndex)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_TRUE((svg::CairoFontKey{"/a", 5} < svg::CairoFontKey{"/a/b", 0}));
    EXPECT_TRUE((svg::CairoFontKey{"/a", 0} < svg::CairoFontKey{"/a", 1}));
    EXPECT_TRUE((svg::CairoFontKey{"/A", 9} < svg::CairoFontKey{"/a", 0}));
    EXPECT_FALSE((svg::CairoFontKey{"/a", 1} < svg::CairoFontKey{"/a", 1}));
}

// In fontFlags bit 1 asks for bold and bit 2 for oblique. Only the bold bit remains in keptFlags,
// since oblique turns into the skew: 3 gives bold, skew 0.2 and kept flags 1.
struct FlagCase {
    int fontFlags;
    bool bold;
    float skew;
    int keptFlags;
};

// Deriving from the fixture gives each parameter an empty cache as well.
class CairoFontFlagsTest : public CairoTypefaceTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(CairoFontFlagsTest, fontFlagsGiveSyntheticBoldAndOblique)
{
    const FlagCase& c = GetParam();
    svg::CairoFontSelection sel;
    sel.setFont(16, nullptr, sans(), 0, 0x28, c.fontFlags);
    EXPECT_EQ(sel.bold(), c.bold);
    EXPECT_FLOAT_EQ(sel.skew(), c.skew);
    EXPECT_EQ(sel.fontFlags(), c.keptFlags);
    cairo_matrix_t m;
    sel.fontMatrix(&m);
    EXPECT_DOUBLE_EQ(m.xx, 16);
    EXPECT_DOUBLE_EQ(m.yy, 16);
    // For skew 0.2 at size 16 the term is -3.2. Cairo's y axis points down, so a point one em
    // above the baseline has y = -1 and moves 3.2 to the right. The tolerance covers the skew
    // being a float.
    EXPECT_NEAR(m.xy, -c.skew * 16, 1e-6); // the glyph top moves right
    cairo_font_face_t* face = sel.cairoFace();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(cairo_font_face_get_type(face), CAIRO_FONT_TYPE_FT);
    EXPECT_EQ((cairo_ft_font_face_get_synthesize(face) & CAIRO_FT_SYNTHESIZE_BOLD) != 0, c.bold);
}

INSTANTIATE_TEST_SUITE_P(Cases, CairoFontFlagsTest,
                         ::testing::Values(FlagCase{0, false, 0.0f, 0}, FlagCase{1, true, 0.0f, 1},
                                           FlagCase{2, false, 0.2f, 0}, FlagCase{3, true, 0.2f, 1}));

struct HintCase {
    int loadFlags;
    cairo_hint_style_t style;
};

class CairoHintStyleTest : public CairoTypefaceTest, public ::testing::WithParamInterface<HintCase> {};

// The hinting that the layout's font pattern asks for reaches Cairo; metrics are never hinted,
// since the glyph positions come from the layout.
TEST_P(CairoHintStyleTest, loadFlagsChooseTheHintStyle)
{
    svg::CairoFontSelection sel;
    sel.setFont(16, nullptr, sans(), 0, GetParam().loadFlags, 0);
    // The caller creates and destroys the options; fontOptions only fills them in.
    cairo_font_options_t* o = cairo_font_options_create();
    sel.fontOptions(o);
    EXPECT_EQ(cairo_font_options_get_hint_style(o), GetParam().style);
    EXPECT_EQ(cairo_font_options_get_hint_metrics(o), CAIRO_HINT_METRICS_OFF);
    EXPECT_EQ(cairo_font_options_get_antialias(o), CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_destroy(o);
}

// The pairs show which bits decide: 0x8 changes nothing by itself, 0x2 switches hinting off, and
// 0x10000 gives slight hinting with or without 0x20.
INSTANTIATE_TEST_SUITE_P(Flags, CairoHintStyleTest,
                         ::testing::Values(HintCase{0, CAIRO_HINT_STYLE_DEFAULT}, HintCase{0x8, CAIRO_HINT_STYLE_DEFAULT},
                                           HintCase{0x2 | 0x8, CAIRO_HINT_STYLE_NONE},
                                           HintCase{0x10000, CAIRO_HINT_STYLE_SLIGHT},
                                           HintCase{0x10000 | 0x20, CAIRO_HINT_STYLE_SLIGHT}));

// Synthetic bold is a setting on the Cairo face itself, so one face shared by both selections
// would make plain text bold too.
TEST_F(CairoTypefaceTest, boldAndPlainFacesOfOneTypefaceStaySeparate)
{
    svg::CairoFontSelection plain, bold;
    plain.setFont(16, nullptr, sans(), 0, 0, 0);
    bold.setFont(16, nullptr, sans(), 0, 0, 1);
    cairo_font_face_t* p = plain.cairoFace();
    cairo_font_face_t* b = bold.cairoFace();
    ASSERT_TRUE(p && b);
    EXPECT_NE(p, b);
    EXPECT_EQ(cairo_ft_font_face_get_synthesize(p) & CAIRO_FT_SYNTHESIZE_BOLD, 0u);
    EXPECT_NE(cairo_ft_font_face_get_synthesize(b) & CAIRO_FT_SYNTHESIZE_BOLD, 0u);
    EXPECT_EQ(plain.cairoFace(), p); // made once per load flags and boldness
}

// Draws one glyph (index from FreeType) with the selection's face and returns the inked
// pixel count and the ink's mean x.
std::pair<int, double> inkOf(const svg::CairoFontSelection& sel, unsigned glyphIndex)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 64);
    cairo_t* cr = cairo_create(s);
    cairo_set_font_face(cr, sel.cairoFace());
    cairo_matrix_t m;
    sel.fontMatrix(&m);
    cairo_set_font_matrix(cr, &m);
    cairo_font_options_t* o = cairo_font_options_create();
    sel.fontOptions(o);
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
    // The glyph's origin is on the baseline at (16, 48), which leaves 48 rows above it, enough for
    // the sizes 30 and 40 used here.
    cairo_glyph_t g = {glyphIndex, 16, 48};
    cairo_show_glyphs(cr, &g, 1);
    // Pending drawing must be finished before the pixels are read directly.
    cairo_surface_flush(s);
    int ink = 0;
    double sx = 0;
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (d[y * stride + x] > 127) {
                // Only pixels covered by at least about half count, which keeps faint antialiased
                // edges out of both results.
                ++ink;
                sx += x;
            }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // Without ink the mean is given as 0 instead of dividing by zero.
    return {ink, ink ? sx / ink : 0.0};
}

TEST_F(CairoTypefaceTest, facesDrawGlyphsAndTheFlagsShowInTheInk)
{
    svg::CairoFontSelection sel;
    sel.setFont(40, nullptr, sans(), 0, 0, 0);
    ASSERT_NE(sel.typeface(), nullptr);
    unsigned glyph = FT_Get_Char_Index(sel.typeface()->ftFace(), 'I');
    // Index 0 is FreeType's answer for a character the font lacks; its placeholder glyph would
    // make the ink comparisons meaningless.
    ASSERT_NE(glyph, 0u);
    auto plain = inkOf(sel, glyph);
    EXPECT_GT(plain.first, 50);
    svg::CairoFontSelection bold;
    bold.setFont(40, nullptr, sans(), 0, 0, 1);
    EXPECT_GT(inkOf(bold, glyph).first, plain.first * 1.1);
    svg::CairoFontSelection oblique;
    oblique.setFont(40, nullptr, sans(), 0, 0x28, 2);
    auto leaning = inkOf(oblique, glyph);
    // Skew 0.2 moves ink at height h by 0.2 * h, so the mean x grows by more than 1 as soon as the
    // ink's mean height exceeds 5 pixels.
    EXPECT_GT(leaning.second, plain.second + 1.0); // the top leans right
}

// The selection keeps its own hold on the typeface, so clearing the cache must not free the face
// that is still drawing.
TEST_F(CairoTypefaceTest, typefaceOutlivesTheCacheThatEvictedIt)
{
    svg::CairoFontSelection sel;
    sel.setFont(30, nullptr, sans(), 0, 0, 0);
    unsigned glyph = FT_Get_Char_Index(sel.typeface()->ftFace(), 'H');
    svg::cairoClearFontCache();
    EXPECT_EQ(svg::internal::cairoFontCacheSize(), 0u);
    EXPECT_GT(inkOf(sel, glyph).first, 50);
    // Without this the next setFont would see the same file and index and skip the cache, as the
    // first test shows.
    sel.forgetFont();
    uint64_t age = svg::internal::cairoFontCacheAge();
    sel.setFont(30, nullptr, sans(), 0, 0, 0);
    EXPECT_EQ(svg::internal::cairoFontCacheAge(), age + 1); // a forgotten font goes through the cache
}

TEST_F(CairoTypefaceTest, contextsOnSeveralThreadsShareTheCache)
{
    std::vector<std::string> files;
    // The links are made before the threads start, because face() checks for a file and then
    // creates it, which two threads could do at once.
    for (int i = 0; i < 40; ++i)
        files.push_back(face(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has a selection of its own; only the cache behind them is shared.
            svg::CairoFontSelection sel;
            for (int round = 0; round < 200; ++round) {
                // 7 has no common factor with 40, so each thread visits all 40 files in 40 rounds,
                // starting at 0, 13, 26 and 39. That is more than the 25 places, so threads evict
                // each other's faces, while boldness alternates by round.
                sel.setFont(12, nullptr, files[(round * 7 + t * 13) % files.size()], 0, 0, round & 1);
                ASSERT_NE(sel.cairoFace(), nullptr);
                // Clears at rounds 0, 50, 100 and 150, while other threads may be using faces that
                // came from the cache.
                if (round % 50 == 0)
                    svg::cairoClearFontCache();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_LE(svg::internal::cairoFontCacheSize(), 25u);
}

// The second member of get's result tells whether the loader ran, and the first is the value, null
// after a failed load.
TEST(FontCacheLRUTest, keepsAtMostItsCapacityAndRemembersFailures)
{
    svg::FontCacheLRU<int, std::shared_ptr<int>, 3> cache;
    int loads = 0;
    auto load = [&](int k) {
        ++loads;
        return k < 0 ? nullptr : std::make_shared<int>(k);
    };
    EXPECT_TRUE(cache.get(1, load).second);
    EXPECT_TRUE(cache.get(-1, load).second);
    EXPECT_FALSE(cache.get(-1, load).second); // a failed load is not tried again
    EXPECT_EQ(cache.get(-1, load).first, nullptr);
    cache.get(2, load);
    cache.get(3, load); // evicts 1, the least recently used
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.contains(-1));
    EXPECT_EQ(cache.size(), 3u);
    // Four loads, for 1, -1, 2 and 3, out of six lookups: the two repeats of -1 were hits but
    // still raised the age to 6.
    EXPECT_EQ(loads, 4);
    EXPECT_EQ(cache.age(), 6u);
    std::shared_ptr<int> held = cache.get(3, load).first;
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.age(), 7u); // the counter keeps counting
    EXPECT_EQ(*held, 3);        // a holder keeps its value
}

} // namespace
