/*
 * Checks the font database against Fontconfig's own answers. The fixture points the whole process
 * at a private configuration and reloads Fontconfig before its tests, then undoes both afterwards.
 * Its tests build a real font map, which is what fills the catalogue. The tests outside the
 * fixture pass a null FreeType library and exercise the name table, the cataloguing of hand-made
 * patterns and the order of families.
 */
#include "device/svglib/graphics/FontDB.h"

#include "device/svglib/graphics/internal/FontCatalogue.h"
#include "utils/tests/PrivateFontConfig.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <pango/pango.h>
#include <pango/pangofc-font.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell and returns all it printed. A pipe that could not be opened
// and a command that printed nothing both give an empty string, and the exit status is dropped, so
// callers check the text itself.
std::string run(const std::string& command)
{
    std::string out;
    // With pclose as deleter the stream is closed and the child waited for on each way out; a null
    // pipe never reaches the deleter.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, n);
    return out;
}

// Splits at separators that have no backslash before them and removes the backslashes: a\,b,c
// split at the comma gives "a,b" and "c". A separator at the end gives an empty last part, so "a,"
// becomes "a" and "".
std::vector<std::string> splitEscaped(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    // Tells empty text, which gives no parts at all, from text such as "," that gives two empty
    // ones.
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept as it stands.
        if (text[i] == '\\' && i + 1 < text.size()) {
            cur += text[++i];
        } else if (text[i] == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += text[i];
        }
        any = true;
    }
    if (any)
        parts.push_back(cur);
    return parts;
}

// A Fontconfig configuration that sees only the five font packages the catalogue is checked on.
class FontDBTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A set, because the fonts of one package usually share a directory and each directory
        // should be listed once.
        std::set<std::string> dirs;
        for (const char* pkg :
             {"fonts-dejavu-core", "fonts-tlwg-loma-ttf", "fonts-tlwg-norasi-ttf", "fonts-gargi", "fonts-nafees"}) {
            // A package that is not installed prints nothing here, its error text being discarded,
            // and shows up only as a smaller directory count.
            std::string files = run(std::string("dpkg -L ") + pkg + " 2>/dev/null | grep -E '\\.(ttf|otf)$'");
            for (const std::string& f : splitEscaped(files, '\n'))
                if (!f.empty())
                    dirs.insert(fs::path(f).parent_path().string());
        }
        ms_fontConfig = std::make_unique<qovtest::PrivateFontConfig>(
            "fontdb-test", std::vector<std::string>(dirs.begin(), dirs.end()), qovtest::PrivateFontConfig::Options{});
        ms_dirCount = dirs.size();
        // Fontconfig looks at this variable when it loads its configuration, so it must be set
        // before the reload. Child processes inherit it too, which is how fc-list comes to use the
        // same configuration as the database.
        setenv("FONTCONFIG_FILE", ms_fontConfig->file().c_str(), 1);
        FcInitReinitialize();
        FT_Init_FreeType(&ms_library);
    }
    static void TearDownTestSuite()
    {
        FT_Done_FreeType(ms_library);
        // Unset before the reload so that later tests in this process get the usual configuration.
        // The private one is released last, once Fontconfig has stopped using it.
        unsetenv("FONTCONFIG_FILE");
        FcInitReinitialize();
        ms_fontConfig.reset();
    }

    // Static because Fontconfig's configuration belongs to the process, so it is set up once for
    // the suite and not per test.
    static std::unique_ptr<qovtest::PrivateFontConfig> ms_fontConfig;
    static size_t ms_dirCount;
    static FT_Library ms_library;
};

std::unique_ptr<qovtest::PrivateFontConfig> FontDBTest::ms_fontConfig;
size_t FontDBTest::ms_dirCount = 0;
FT_Library FontDBTest::ms_library = nullptr;

TEST_F(FontDBTest, catalogueAgreesWithFcListOnTheSameConfiguration)
{
    ASSERT_GE(ms_dirCount, 3u) << "font packages missing";
    svg::FontDB db(ms_library);
    // Asking for the map is what fills families() and fontFiles(); without this call the
    // comparisons below would meet an empty catalogue.
    ASSERT_NE(db.pangoFontMap(), nullptr);

    // The same query through the command-line tool, catalogued by the rule the database follows.
    std::string listing = run("fc-list -f '%{file}\\t%{family}\\t%{familylang}\\n' : family familylang file");
    ASSERT_FALSE(listing.empty());
    svg::FontDB::Families families;
    svg::FontDB::FontFiles files;
    for (const std::string& line : splitEscaped(listing, '\n')) {
        if (line.empty())
            continue;
        std::vector<std::string> cols;
        size_t start = 0;
        // Empty columns are kept: a line with a file but no family or language still yields three
        // parts and passes the count below.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cols.push_back(line.substr(start, tab - start));
        cols.push_back(line.substr(start));
        ASSERT_EQ(cols.size(), 3u) << line;
        // The file is recorded before the family is looked at, so a font without a family still
        // counts among the files.
        files.insert(cols[0]);
        std::vector<std::string> fam = splitEscaped(cols[1], ','), lang = splitEscaped(cols[2], ',');
        if (fam.empty())
            continue;
        // Without languages the loop below does not run and the first family name stands.
        std::string first = lang.empty() ? "en" : lang[0];
        std::string name = fam[0];
        // The last name in the first language wins: Foo (en), Foo Bold (en), Fu (ja) gives "Foo
        // Bold".
        for (size_t i = 1; i < fam.size() && !lang.empty(); ++i)
            if (i < lang.size() && lang[i] == first)
                name = fam[i];
        std::string localised = name;
        // An entry in the name table beats the font's own names. Without one, the first name in
        // another language is taken: X (en), Y (de), Z (fr) gives "Y". With neither, the plain
        // name is shown.
        if (auto e = db.localisedNames().find(name); e != db.localisedNames().end()) {
            localised = e->second;
        } else {
            for (size_t i = 1; i < fam.size(); ++i)
                if (i < lang.size() && lang[i] != first) {
                    localised = fam[i];
                    break;
                }
        }
        families.insert({name, localised});
    }
    EXPECT_EQ(db.fontFiles(), files);
    EXPECT_GE(files.size(), 5u);
    for (const std::string& f : files) // the private configuration sees nothing else
        EXPECT_TRUE(f.find("dejavu") != std::string::npos || f.find("tlwg") != std::string::npos ||
                    f.find("Gargi") != std::string::npos || f.find("Nafees") != std::string::npos)
            << f;
    // Must stop the test on a mismatch, since the loop below checks only the end of the expected
    // set while stepping through both. Both sets have the same type and so the same order, which
    // lets them be compared pair by pair.
    ASSERT_EQ(db.families().size(), families.size());
    auto a = db.families().begin();
    for (auto b = families.begin(); b != families.end(); ++a, ++b) {
        EXPECT_EQ(a->name, b->name);
        EXPECT_EQ(a->localisedName, b->localisedName);
    }
}

TEST_F(FontDBTest, catalogueShowsTheLocalisedNamesOfTheTable)
{
    svg::FontDB db(ms_library);
    // Called for its effect of filling the catalogue; the returned map is not needed.
    db.pangoFontMap();
    std::map<std::string, std::string> seen;
    for (const auto& f : db.families())
        seen[f.name] = f.localisedName;
    // Indexing the map gives an empty string for a font that was not found, so a missing font
    // fails the comparison here.
    EXPECT_EQ(seen["Loma"], "โลมา");
    EXPECT_EQ(seen["Norasi"], "นรสีห์");
    EXPECT_EQ(seen["Gargi"], "गार्गी"); // named in Hindi by the font itself
    EXPECT_EQ(seen["Nafees Web Naskh"], "نفیس");
    EXPECT_EQ(seen["DejaVu Sans"], "DejaVu Sans");
    // Families named by their own name sort before the localised ones.
    bool localisedSeen = false;
    for (const auto& f : db.families()) {
        if (f.name != f.localisedName)
            localisedSeen = true;
        else
            EXPECT_FALSE(localisedSeen) << f.name;
    }
}

TEST_F(FontDBTest, fontMapIsKeptUntilARebuildIsAskedFor)
{
    svg::FontDB db(ms_library);
    // Nothing is catalogued at construction; the first request for the font map does that work.
    EXPECT_TRUE(db.families().empty());
    PangoFontMap* first = db.pangoFontMap();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(db.pangoFontMap(), first);
    EXPECT_EQ(db.pangoFontMap(false), first);
    size_t families = db.families().size();
    EXPECT_GT(families, 0u);

    g_object_ref(first); // a context made from the old map keeps it alive
    PangoFontMap* second = db.pangoFontMap(true);
    // While the test holds its reference the old map's address cannot be reused, so different
    // pointers prove that a new map was made.
    EXPECT_NE(second, first);
    EXPECT_EQ(db.families().size(), families);
    // Only the test's own reference is left, which shows that the database let go of the old map
    // on the rebuild.
    EXPECT_EQ(G_OBJECT(first)->ref_count, 1u);
    g_object_unref(first);
    // Clearing the cache must keep the map itself: the same pointer comes back.
    db.clearCache();
    EXPECT_EQ(db.pangoFontMap(), second);
}

TEST_F(FontDBTest, fontMapResolvesSizesAt72Dpi)
{
    svg::FontDB db(ms_library);
    // The context, font and descriptions belong to the test and are freed at its end. The font map
    // stays the database's and is not released here.
    PangoContext* ctx = pango_font_map_create_context(db.pangoFontMap());
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans 20px");
    PangoFont* font = pango_font_map_load_font(db.pangoFontMap(), ctx, desc);
    ASSERT_NE(font, nullptr);
    PangoFontDescription* got = pango_font_describe_with_absolute_size(font);
    // Pango sizes are in units of 1/1024, so 20 px must come back as 20480. Any scaling by another
    // resolution would change that number.
    EXPECT_EQ(pango_font_description_get_size(got), 20 * PANGO_SCALE);
    pango_font_description_free(got);
    g_object_unref(font);
    pango_font_description_free(desc);
    g_object_unref(ctx);
}

// A configuration that says nothing of hinting (this one) gets unhinted, grey anti-aliased
// fonts, as the reference renderer draws them; Pango does not round the advances of unhinted
// fonts, so glyphs keep the fractional positions of the outlines.
TEST_F(FontDBTest, optionsTheConfigurationLeavesOpenAreUnhintedAndGrey)
{
    svg::FontDB db(ms_library);
    PangoContext* ctx = pango_font_map_create_context(db.pangoFontMap());
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans 20px");
    PangoFont* font = pango_font_map_load_font(db.pangoFontMap(), ctx, desc);
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(PANGO_IS_FC_FONT(font));
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    // Each variable starts with the opposite of what is expected, or with an impossible style, so
    // a lookup that leaves it untouched cannot pass.
    FcBool hinting = FcTrue, antialias = FcFalse;
    int style = -1;
    EXPECT_EQ(FcPatternGetBool(pattern, FC_HINTING, 0, &hinting), FcResultMatch);
    EXPECT_FALSE(hinting);
    EXPECT_EQ(FcPatternGetInteger(pattern, FC_HINT_STYLE, 0, &style), FcResultMatch);
    EXPECT_EQ(style, FC_HINT_NONE);
    EXPECT_EQ(FcPatternGetBool(pattern, FC_ANTIALIAS, 0, &antialias), FcResultMatch);
    EXPECT_TRUE(antialias);

    // Advances in Pango units: 13 px "iiiii" is not a whole number of pixels.
    PangoLayout* layout = pango_layout_new(ctx);
    PangoFontDescription* small = pango_font_description_from_string("DejaVu Sans 13px");
    pango_layout_set_font_description(layout, small);
    // With rounding left on, Pango could snap the advances to whole pixels and hide the fractions.
    // The layout must then be told that its context changed, or it may go on using what it
    // computed earlier.
    pango_context_set_round_glyph_positions(ctx, FALSE);
    pango_layout_context_changed(layout);
    pango_layout_set_text(layout, "iiiii", -1);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // A remainder of 0 would mean a whole number of pixels: 10240 units are exactly 10 pixels and
    // would fail.
    EXPECT_NE(logical.width % PANGO_SCALE, 0) << logical.width;
    g_object_unref(layout);
    pango_font_description_free(small);
    g_object_unref(font);
    pango_font_description_free(desc);
    g_object_unref(ctx);
}

TEST(FontDBConstructionTest, fontLoggerIsTheEnginesFontsLogger)
{
    ASSERT_NE(svg::gs_pFontLogger, nullptr);
    EXPECT_EQ(svg::gs_pFontLogger, qovlog::getLogger("qov.svglib.fonts"));
}

TEST(FontDBConstructionTest, tableHasTheFourLocalisedNamesAndCatalogueStartsEmpty)
{
    // A null library will do because no font map is built here; library() returns just what was
    // passed in.
    svg::FontDB db(nullptr);
    EXPECT_EQ(db.localisedNames().size(), 4u);
    EXPECT_EQ(db.localisedNames().at("Nafees Web Naskh"), "نفیس");
    EXPECT_TRUE(db.families().empty());
    EXPECT_TRUE(db.fontFiles().empty());
    EXPECT_EQ(db.library(), nullptr);
}

struct CatalogueCase {
    const char* what;
    std::vector<std::pair<const char*, const char*>> families; // name, language (null: none)
    std::vector<const char*> files;
    // When false the catalogue must hold no family, and the two names below are not compared.
    bool expectFamily;
    const char* name;
    const char* localised;
};

class FontCatalogueTest : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(FontCatalogueTest, cataloguesOneFont)
{
    const CatalogueCase& c = GetParam();
    FcPattern* p = FcPatternCreate();
    // Values are appended in order, so the first language belongs to the first name and so on. A
    // null language adds nothing, which is how the "no languages" case gets names alone.
    for (auto [family, lang] : c.families) {
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        if (lang)
            FcPatternAddString(p, FC_FAMILYLANG, reinterpret_cast<const FcChar8*>(lang));
    }
    for (const char* f : c.files)
        FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>(f));
    svg::FontDB db(nullptr);
    svg::FontDB::Families families;
    svg::FontDB::FontFiles files;
    svg::internal::addFontToCatalogue(p, db.localisedNames(), families, files);
    // Destroyed before the checks, so the catalogue has to hold its own copies of the strings.
    FcPatternDestroy(p);
    EXPECT_EQ(files.size(), c.files.size()) << c.what;
    ASSERT_EQ(families.size(), c.expectFamily ? 1u : 0u) << c.what;
    if (c.expectFamily) {
        EXPECT_EQ(families.begin()->name, c.name) << c.what;
        EXPECT_EQ(families.begin()->localisedName, c.localised) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FontCatalogueTest,
    ::testing::Values(CatalogueCase{"last name in the first language",
                                    {{"Foo", "en"}, {"Foo Bold", "en"}, {"Fu", "ja"}},
                                    {"/a.ttf"},
                                    true,
                                    "Foo Bold",
                                    "Fu"},
                      CatalogueCase{"table entry", {{"Loma", "en"}}, {"/l.ttf"}, true, "Loma", "โลมา"},
                      CatalogueCase{"own name without entry", {{"Plain", "en"}}, {"/p.ttf"}, true, "Plain", "Plain"},
                      CatalogueCase{"no languages", {{"A", nullptr}, {"B", nullptr}}, {"/ab.ttf"}, true, "A", "A"},
                      CatalogueCase{
                          "first other language wins", {{"X", "en"}, {"Y", "de"}, {"Z", "fr"}}, {}, true, "X", "Y"},
                      CatalogueCase{"no family", {}, {"/f1.ttf", "/f2.ttf"}, false, "", ""}));

TEST(FontDBFamilyOrderTest, ownNamesFirstThenByLocalisedNameAndDuplicatesDropped)
{
    svg::FontDB::Families set;
    set.insert({"Zeta", "Zeta"});
    set.insert({"Loma", "โลมา"});
    set.insert({"Alpha", "Alpha"});
    set.insert({"Other", "Alpha"});  // a different group: kept
    set.insert({"Alpha2", "Alpha"}); // same group as Other, same localised name: dropped
    set.insert({"Ab", "Ab"});
    std::vector<std::string> names;
    for (const auto& f : set)
        names.push_back(f.name);
    // Families shown by their own name come first: Ab, Alpha, Zeta. Then come those with a
    // different localised name: Other, shown as Alpha, and Loma. Alpha2 ties with Other in group
    // and localised name, and a set keeps the one inserted first.
    EXPECT_EQ(names, (std::vector<std::string>{"Ab", "Alpha", "Zeta", "Other", "Loma"}));
}

} // namespace
