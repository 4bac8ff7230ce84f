// One sheet of primitives (fills, strokes with joins, caps and dashes, gradients, clips, a
// picture from a software raster) painted through the Cairo context and, written as SVG, by
// rsvg-convert: the two pictures must agree.
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "utils/Base64.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using namespace svg;

// The root element in sheetSvg states the same 400 and 300 as literals, so a change here must be
// made there too, or compare gets pictures of two sizes.
constexpr int kWidth = 400, kHeight = 300;

// Returns what the command writes to its standard output. Error output is caught only if the
// command redirects it with 2>&1, and the exit status is dropped. An empty result means that the
// pipe did not open or that nothing was printed.
std::string run(const std::string& command)
{
    std::string out;
    // With pclose as the deleter, each return closes the pipe and waits for the child. A null pipe
    // never reaches the deleter.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, n);
    return out;
}

// A path that does not parse is reported with its text, but EXPECT does not stop the test, so the
// caller still gets a PathSpec.
PathSpec parsed(const char* d)
{
    PathSpec p;
    EXPECT_TRUE(p.parse(d)) << d;
    return p;
}

// Takes 0xRRGGBB and divides each byte by 255, so 0xFFA500 becomes 1.0, 0.647 and 0.0.
PaintServer solid(uint32_t rgb)
{
    return PaintServer(ColorSpec(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f));
}

PaintServer::Stop stop(float offset, uint32_t rgb, float opacity = 1)
{
    PaintServer::Stop s;
    s.offset = offset;
    s.color = solid(rgb).color;
    s.opacity = opacity;
    return s;
}

// The 32 x 32 checker of the picture primitive, as raster pixels and as a PNG.
void fillChecker(unsigned char* pixels, int stride)
{
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The squares are 8 pixels wide: at (9, 0) the sum 1 + 0 is odd and gives white, at
            // (9, 9) the sum 2 gives the other colour. Both words have alpha 0xFF, so
            // premultiplied and straight values are the same. Rows are found through the stride,
            // which may be wider than 32 * 4 bytes.
            const uint32_t v = ((x / 8 + y / 8) % 2) ? 0xFFFFFFFFu : 0xFFC03000u;
            std::memcpy(pixels + y * stride + x * 4, &v, 4);
        }
}

// Goes through a file in the given folder, which must exist already; SetUp creates it. Filling the
// PNG with fillChecker keeps the embedded picture equal to the raster that paintSheet draws.
std::string checkerPngBase64(const fs::path& dir)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_surface_flush(s);
    fillChecker(cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
    // Cairo requires a flush before its pixels are written directly and this call after, so that
    // it does not work from stale content.
    cairo_surface_mark_dirty(s);
    const fs::path png = dir / "checker.png";
    cairo_surface_write_to_png(s, png.c_str());
    cairo_surface_destroy(s);
    std::ifstream in(png, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string b = bytes.str();
    return qov::base64Encode(b.data(), b.size());
}

// Each element has its counterpart in paintSheet, in the same painting order, so an edit on one
// side needs the same edit on the other. The document paints no background; rsvg-convert adds the
// white one on its command line. The checker goes into the data URI at the break in the literal.
std::string sheetSvg(const std::string& checker)
{
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="400" height="300" viewBox="0 0 400 300">
<defs>
 <linearGradient id="lg" gradientUnits="userSpaceOnUse" x1="120" y1="0" x2="240" y2="0">
  <stop offset="0" stop-color="#ff0000"/><stop offset="0.5" stop-color="#ffff00"/><stop offset="1" stop-color="#0000ff"/>
 </linearGradient>
 <linearGradient id="lg2" x1="0" y1="0" x2="1" y2="1" spreadMethod="pad">
  <stop offset="0.2" stop-color="#008000"/><stop offset="0.9" stop-color="#ffffff" stop-opacity="0.5"/>
 </linearGradient>
 <radialGradient id="rg" cx="0.5" cy="0.5" r="0.5" fx="0.3" fy="0.3">
  <stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#000000"/>
 </radialGradient>
 <clipPath id="clip" clipPathUnits="userSpaceOnUse"><rect x="30" y="235" width="60" height="50"/></clipPath>
</defs>
<rect x="10" y="10" width="60" height="40" fill="#ff0000"/>
<circle cx="110" cy="30" r="20" fill="#0000ff" fill-opacity="0.6"/>
<path d="M 170 10 L 182 50 L 150 25 L 190 25 L 158 50 Z" fill="#008000" fill-rule="evenodd"/>
<ellipse cx="240" cy="30" rx="30" ry="15" fill="#ffa500" stroke="#000000" stroke-width="3"/>
<path d="M 290 50 Q 310 0 330 50 C 340 10 370 10 380 50 A 20 10 30 0 1 350 60 Z" fill="#800080"/>
<polyline points="10,130 40,85 70,130" fill="none" stroke="#000000" stroke-width="10" stroke-linejoin="miter"/>
<polyline points="90,130 120,85 150,130" fill="none" stroke="#000000" stroke-width="10" stroke-linejoin="round"/>
<polyline points="170,130 200,85 230,130" fill="none" stroke="#000000" stroke-width="10" stroke-linejoin="bevel"/>
<path d="M 265 95 L 375 95" stroke="#000080" stroke-width="10" stroke-linecap="butt"/>
<path d="M 265 115 L 375 115" stroke="#000080" stroke-width="10" stroke-linecap="round"/>
<path d="M 265 135 L 375 135" stroke="#000080" stroke-width="10" stroke-linecap="square"/>
<path d="M 10 170 L 100 170" stroke="#c00000" stroke-width="4" stroke-dasharray="10 5 2" stroke-dashoffset="3"/>
<circle cx="60" cy="200" r="18" fill="none" stroke="#006060" stroke-width="3" stroke-dasharray="6 4"/>
<rect x="120" y="160" width="120" height="50" fill="url(#lg)"/>
<rect x="250" y="160" width="60" height="60" fill="url(#lg2)"/>
<circle cx="350" cy="190" r="30" fill="url(#rg)"/>
<circle cx="60" cy="260" r="40" fill="#008080" clip-path="url(#clip)"/>
<image x="120" y="240" width="32" height="32" xlink:href="data:image/png;base64,)svg" +
           checker + R"svg("/>
<rect x="0" y="0" width="50" height="30" transform="translate(200 240) rotate(15)" fill="#4080ff" stroke="#202020" stroke-width="2"/>
<path d="M 280 240 L 380 240 L 380 290 L 280 290 Z M 300 255 L 360 255 L 360 275 L 300 275 Z" fill="#804000" fill-opacity="0.8" stroke="#ff00ff" stroke-width="1.5" stroke-opacity="0.7"/>
</svg>
)svg";
}

// Rule 0 goes with SVG's default nonzero and rule 1 with evenodd, as the star in paintSheet shows.
Properties::PaintParams filled(const PaintServer& s, float opacity = 1, int rule = 0)
{
    Properties::PaintParams p;
    p.fill = s;
    p.fillOpacity = opacity;
    p.fillRule = rule;
    return p;
}

// Caps 0, 1, 2 pair with butt, round, square and joins 0, 1, 2 with miter, round, bevel, in the
// order of the SVG elements. The miter limit stays at its default on both sides. The polylines'
// tips need a miter of about 1.8 stroke widths, under SVG's limit of 4, so the miter tip stays
// pointed.
Properties::PaintParams stroked(const PaintServer& s, float width, int cap = 0, int join = 0)
{
    Properties::PaintParams p;
    p.stroke = s;
    p.strokeWidth = width;
    p.lineCap = cap;
    p.lineJoin = join;
    return p;
}

// The return type must be void because ASSERT_TRUE is used inside. A failed assertion there leaves
// this function only, not the test that called it.
void paintSheet(CairoPaintCtx& ctx, CairoRasterDevice& device)
{
    const Matrix I = Matrix::identity;
    const ClipList none;
    // Stands for the white background that rsvg-convert is told to use, so uncovered pixels and
    // translucent fills meet the same backdrop in both pictures.
    ctx.fill(I, PathSpec::Rect(0, 0, kWidth, kHeight), filled(solid(0xFFFFFF)), 1, none);

    ctx.fill(I, PathSpec::Rect(10, 10, 60, 40), filled(solid(0xFF0000)), 1, none);
    ctx.fill(I, PathSpec::Circle(110, 30, 20), filled(solid(0x0000FF), 0.6f), 1, none);
    ctx.fill(I, parsed("M 170 10 L 182 50 L 150 25 L 190 25 L 158 50 Z"), filled(solid(0x008000), 1, 1), 1, none);
    Properties::PaintParams ellipse = filled(solid(0xFFA500));
    ellipse.stroke = solid(0x000000);
    ellipse.strokeWidth = 3;
    ctx.fillAndStroke(I, PathSpec::Ellipse(240, 30, 30, 15), ellipse, 1, none, false);
    ctx.fill(I, parsed("M 290 50 Q 310 0 330 50 C 340 10 370 10 380 50 A 20 10 30 0 1 350 60 Z"),
             filled(solid(0x800080)), 1, none);

    // The start x runs 10, 90, 170, the first points of the three polylines in the SVG.
    for (int join = 0; join < 3; ++join) {
        const float x = 10 + 80.0f * join;
        svg::vector<float> pts;
        for (float v : {x, 130.0f, x + 30, 85.0f, x + 60, 130.0f})
            pts.append(v);
        ctx.stroke(I, PathSpec::Polyline(pts), stroked(solid(0x000000), 10, 0, join), 1, none);
    }
    for (int cap = 0; cap < 3; ++cap) {
        const float y = 95 + 20.0f * cap;
        ctx.stroke(I, PathSpec::Line(265, y, 375, y), stroked(solid(0x000080), 10, cap, 0), 1, none);
    }

    Properties::PaintParams dashed = stroked(solid(0xC00000), 4);
    // SVG repeats an odd dash list to make it even, giving 10 5 2 10 5 2 with dashes and gaps in
    // turn. With offset 3 the line begins with 7 of ink, then a gap of 5, ink of 2 and a gap of
    // 10.
    for (float v : {10.0f, 5.0f, 2.0f})
        dashed.dashArray.append(v);
    dashed.dashOffset = 3;
    ctx.stroke(I, PathSpec::Line(10, 170, 100, 170), dashed, 1, none);
    Properties::PaintParams dashedCircle = stroked(solid(0x006060), 3);
    dashedCircle.dashArray.append(6);
    dashedCircle.dashArray.append(4);
    // The outline is about 113.1 long, which is 11 dash periods of 10 and a rest of 3.1. The seam
    // is therefore visible, and the circle must start at the same point and run in the same
    // direction as SVG's for the dashes to line up.
    ctx.stroke(I, PathSpec::Circle(60, 200, 18), dashedCircle, 1, none);

    svg::vector<PaintServer::Stop> stops;
    stops.append(stop(0, 0xFF0000));
    stops.append(stop(0.5f, 0xFFFF00));
    stops.append(stop(1, 0x0000FF));
    PaintServer lg;
    // These are user-space coordinates, as in the SVG's lg, so no bounding box is set; yellow
    // falls at x = 180.
    lg.set(120, 0, 240, 0, stops);
    ctx.fill(I, PathSpec::Rect(120, 160, 120, 50), filled(lg), 1, none);

    PaintServer lg2;
    lg2.type = PaintServer::LINEAR;
    lg2.x2 = lg2.y2 = 1;
    lg2.stops.append(stop(0.2f, 0x008000));
    lg2.stops.append(stop(0.9f, 0xFFFFFF, 0.5f));
    // The box is given as corners, not as a size, and has to be set before the fill that uses it.
    // The gradient's 0..1 coordinates are fractions of it, so the stop at 0.2 lies on the diagonal
    // through (262, 172).
    ctx.setGradientBoundingBox(250, 160, 310, 220);
    ctx.fill(I, PathSpec::Rect(250, 160, 60, 60), filled(lg2), 1, none);

    PaintServer rg;
    rg.type = PaintServer::RADIAL;
    rg.cx = rg.cy = rg.r = 0.5f;
    rg.fx = rg.fy = 0.3f;
    rg.stops.append(stop(0, 0xFFFFFF));
    rg.stops.append(stop(1, 0x000000));
    // Replaces the previous box. The centre 0.5 becomes (350, 190), the radius 30 pixels and the
    // focus 0.3 becomes (338, 178).
    ctx.setGradientBoundingBox(320, 160, 380, 220);
    ctx.fill(I, PathSpec::Circle(350, 190, 30), filled(rg), 1, none);
    ctx.cancelGradientBoundingBox();

    ClipList clip;
    // A Region holds two corners: the clip rectangle at 30, 235 of size 60 x 50 ends at 90, 285.
    clip.append(Region{30, 235, 90, 285});
    ctx.fill(I, PathSpec::Circle(60, 260, 40), filled(solid(0x008080)), 1, clip);

    std::unique_ptr<RasterSurface> raster(device.createRasterSurface(SurfaceARGB, 32, 32, 0));
    unsigned char* px = nullptr;
    int stride = 0;
    ASSERT_TRUE(raster->map(RasterSurface::AccessWrite, px, stride));
    fillChecker(px, stride);
    // The target is given by corners (120 + 32 = 152, 240 + 32 = 272), the source region in
    // picture pixels, and the matrix moves the picture's origin to the target's corner.
    ctx.fillSurface(120, 240, 152, 272, raster->getSurface(ctx.getBackend()), Region{0, 0, 32, 32},
                    Matrix(1, 0, 0, 1, 120, 240), ColorSpec(), 1, "checker", nullptr, Properties::SrcOver);

    // The factors stand in the order of the SVG transform list: the rectangle is turned about its
    // own origin first and then moved. Swapping them would also swing the offset round by 15
    // degrees.
    Matrix rotated = Matrix(1, 0, 0, 1, 200, 240) * Matrix::rotation(15);
    Properties::PaintParams rr = filled(solid(0x4080FF));
    rr.stroke = solid(0x202020);
    rr.strokeWidth = 2;
    ctx.fillAndStroke(rotated, PathSpec::Rect(0, 0, 50, 30), rr, 1, none, false);

    Properties::PaintParams holed = filled(solid(0x804000), 0.8f);
    holed.stroke = solid(0xFF00FF);
    holed.strokeWidth = 1.5f;
    holed.strokeOpacity = 0.7f;
    // Both outlines run the same way round, so under the nonzero rule the inner rectangle has
    // winding number 2 and is filled; only its stroke shows.
    ctx.fillAndStroke(I, parsed("M 280 240 L 380 240 L 380 290 L 280 290 Z M 300 255 L 360 255 L 360 275 L 300 275 Z"),
                      holed, 1, none, false);
}

class CairoPrimitiveSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        m_dir = fs::temp_directory_path() / ("cairo-sheet-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

// Both pictures end as PNG files that ImageMagick compares. Missing tools fail the test rather
// than skip it.
TEST_F(CairoPrimitiveSheetTest, matchesRsvgConvertOfTheSameSheet)
{
    ASSERT_EQ(std::system("command -v rsvg-convert >/dev/null && command -v compare >/dev/null"), 0)
        << "rsvg-convert and ImageMagick's compare are needed";
    CairoRasterDevice device(sRGB, kWidth, kHeight, nullptr);
    std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceARGB, kWidth, kHeight, 0, 0));
    ASSERT_TRUE(*ctx);
    paintSheet(*ctx, device);

    // The surface borrows the context's pixels without a copy, so the context must stay alive
    // until the surface is destroyed, and the stride must be the context's own.
    cairo_surface_t* out = cairo_image_surface_create_for_data(ctx->pixels(), CAIRO_FORMAT_ARGB32, kWidth, kHeight,
                                                               ctx->rowBytes());
    const fs::path ours = m_dir / "ours.png", theirs = m_dir / "rsvg.png", svgFile = m_dir / "sheet.svg";
    ASSERT_EQ(cairo_surface_write_to_png(out, ours.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(out);
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before rsvg-convert opens it.
    std::ofstream(svgFile) << sheetSvg(checkerPngBase64(m_dir));
    ASSERT_EQ(std::system(("rsvg-convert --background-color=white -o '" + theirs.string() + "' '" + svgFile.string() +
                           "'")
                              .c_str()),
              0);
    // compare prints its count on the error output, hence the redirection, and null: discards the
    // difference picture. It also exits with a nonzero status when pictures differ, which run
    // ignores.
    const std::string metric = run("compare -metric AE -fuzz 2% '" + ours.string() + "' '" + theirs.string() +
                                   "' null: 2>&1");
    // An error message from compare does not start with a digit. Without this check strtol would
    // read it as 0 and the test would pass.
    ASSERT_TRUE(!metric.empty() && std::isdigit(static_cast<unsigned char>(metric[0]))) << metric;
    const long differing = std::strtol(metric.c_str(), nullptr, 10);
    std::printf("primitive sheet: %ld of %d pixels differ from rsvg-convert at -fuzz 2%%\n", differing,
                kWidth * kHeight);
    // The limit is 120000 / 1000 = 120 pixels. EXPECT rather than ASSERT lets the copy below run
    // after a mismatch too, before TearDown deletes the folder.
    EXPECT_LE(differing, kWidth * kHeight / 1000) << metric;
    if (std::getenv("KEEP_SHEET"))
        fs::copy(m_dir, fs::path(std::getenv("KEEP_SHEET")), fs::copy_options::overwrite_existing | fs::copy_options::recursive);
}

} // namespace
