#include "device/svglib/text/tests/TextFixture.h"

#include "device/svglib/graphics/PaintServer.h"
#include "utils/tests/PrivateFontConfig.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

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
    setenv("FONTCONFIG_FILE", privateFonts().file().c_str(), 1);
    FcInitReinitialize();
}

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
    e.glyphs.assign(glyphs, glyphs + count);
    e.rotate = spacing;
    e.params = params;
    events.push_back(std::move(e));
}

void GlyphRecordingPaintCtx::fillAndStroke(const Matrix& ctm, const PathSpec& path,
                                           const Properties::PaintParams& params, float opacity,
                                           const ClipList& clips, bool unclipped)
{
    RecordingPaintCtx::fillAndStroke(ctm, path, params, opacity, clips, unclipped);
    Event e;
    e.op = "rect";
    e.params = params;
    path.isRect(e.x, e.y, e.w, e.h);
    events.push_back(std::move(e));
}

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

} // namespace svg::texttest
