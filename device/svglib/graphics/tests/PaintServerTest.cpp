/*
 * Checks how a PaintServer starts out, how its gradient setters overwrite earlier state, and which
 * fields recolouring, opacity and equality take into account. The helper stopsOf builds the stop
 * lists; set takes them after four numbers for a linear gradient or six for a radial one. Each
 * test makes its own objects, so the order of the tests does not matter.
 */
#include "device/svglib/graphics/PaintServer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using svg::ColorSpec;
using svg::PaintServer;

// Every stop is pure red, so a recolouring to green or blue shows in two components.
svg::vector<PaintServer::Stop> stopsOf(std::initializer_list<std::pair<float, float>> offsetOpacity)
{
    svg::vector<PaintServer::Stop> v;
    for (const auto& [offset, opacity] : offsetOpacity) {
        PaintServer::Stop s;
        s.color = ColorSpec(1, 0, 0);
        s.offset = offset;
        s.opacity = opacity;
        v.append(s);
    }
    return v;
}

TEST(PaintServerTest, defaultsToNoneInObjectBoundingBoxUnitsWithoutPicture)
{
    PaintServer p;
    EXPECT_EQ(p.type, PaintServer::NONE);
    EXPECT_EQ(p.units, 0);
    EXPECT_EQ(p.gradientTransform, svg::Matrix::identity);
    EXPECT_FALSE(p.hasFallbackColor);
    EXPECT_EQ(p.stockImage, 30);
    EXPECT_EQ(p.stockSource, nullptr);
    EXPECT_TRUE(p.stops.empty());
}

TEST(PaintServerTest, canvasLinearGradientIsUserSpaceWithIdentityAndNoFallback)
{
    PaintServer p;
    // These fields are made to differ from what set should leave, so the checks below prove a
    // reset and not just untouched defaults.
    p.hasFallbackColor = 1;
    p.units = 0;
    p.gradientTransform = svg::Matrix(2, 0, 0, 2, 0, 0);
    p.set(1, 2, 3, 4, stopsOf({{0, 1}, {1, 0.5f}}));
    EXPECT_EQ(p.type, PaintServer::LINEAR);
    EXPECT_EQ(p.x1, 1);
    EXPECT_EQ(p.y2, 4);
    EXPECT_EQ(p.units, 1);
    EXPECT_FALSE(p.hasFallbackColor);
    EXPECT_EQ(p.gradientTransform, svg::Matrix::identity);
    ASSERT_EQ(p.stops.count(), 2u);
    EXPECT_EQ(p.stops[1].opacity, 0.5f);
}

TEST(PaintServerTest, canvasRadialGradientTakesTheFocalCircleFirst)
{
    PaintServer p;
    // Six different numbers, so any swapped pair shows: the first three land in fx, fy, fr and the
    // last three in cx, cy, r.
    p.set(1, 2, 3, 4, 5, 6, stopsOf({{0, 1}}));
    EXPECT_EQ(p.type, PaintServer::RADIAL);
    EXPECT_EQ(p.fx, 1);
    EXPECT_EQ(p.fy, 2);
    EXPECT_EQ(p.fr, 3);
    EXPECT_EQ(p.cx, 4);
    EXPECT_EQ(p.cy, 5);
    EXPECT_EQ(p.r, 6);
    EXPECT_EQ(p.units, 1);
}

TEST(PaintServerTest, gradientIsOpaqueOnlyWithStopsThatAreAllOpaque)
{
    PaintServer p;
    // An empty stop list must not pass as "all stops opaque".
    EXPECT_FALSE(p.isGradientOpaque());
    p.set(0, 0, 1, 1, stopsOf({{0, 1}, {1, 1}}));
    EXPECT_TRUE(p.isGradientOpaque());
    p.set(0, 0, 1, 1, stopsOf({{0, 1}, {1, 0.99f}}));
    EXPECT_FALSE(p.isGradientOpaque());
}

TEST(PaintServerTest, singleColourRecoloursSolidsAndEveryStopOnly)
{
    PaintServer solid(ColorSpec(1, 0, 0));
    solid.setSingleColor(ColorSpec(0, 0, 1));
    EXPECT_EQ(solid.color[2], 1);
    EXPECT_EQ(solid.color[0], 0);

    PaintServer g;
    // Uneven offsets and a half-transparent stop, to show below that only the colour of a stop is
    // replaced.
    g.set(0, 0, 1, 1, stopsOf({{0.25f, 0.5f}, {0.75f, 1}}));
    g.setSingleColor(ColorSpec(0, 1, 0));
    for (const auto& s : g.stops) {
        EXPECT_EQ(s.color[1], 1);
        EXPECT_EQ(s.color[0], 0);
    }
    EXPECT_EQ(g.stops[0].offset, 0.25f);
    EXPECT_EQ(g.stops[0].opacity, 0.5f);

    PaintServer none;
    // A server of kind none has nothing to recolour, so its colour stays at zero.
    none.setSingleColor(ColorSpec(0, 1, 0));
    EXPECT_EQ(none.color[1], 0);
}

TEST(PaintServerTest, copiesAreIndependent)
{
    PaintServer a;
    a.set(0, 0, 1, 1, stopsOf({{0, 1}}));
    PaintServer b = a;
    // If the two objects shared their stops, this write would show up in a.
    b.stops[0].offset = 0.5f;
    EXPECT_EQ(a.stops[0].offset, 0);
}

TEST(PaintServerTest, surfacePaintWithoutPictureFactoryHasNoSurface)
{
    PaintServer p;
    p.type = PaintServer::STOCK_IMAGE;
    p.stockImage = PaintServer::kChessboardPixbuf;
    EXPECT_EQ(p.getSurface(nullptr), nullptr);
}

} // namespace

namespace {

TEST(PaintServerTest, equalityComparesWhatTheKindDraws)
{
    PaintServer a, b;
    EXPECT_TRUE(a == b);
    a.color = ColorSpec(1, 0, 0); // the colour of a server of kind none does not count
    EXPECT_TRUE(a == b);
    PaintServer red(ColorSpec(1, 0, 0)), blue(ColorSpec(0, 0, 1));
    EXPECT_FALSE(red == blue);
    // Both hold the same red by now, so the kind alone makes them differ.
    EXPECT_FALSE(red == a);
    PaintServer g1, g2;
    g1.set(0, 0, 1, 1, stopsOf({{0, 1}}));
    g2.set(0, 0, 1, 1, stopsOf({{0, 1}}));
    EXPECT_TRUE(g1 == g2);
    g2.stops[0].offset = 0.5f;
    EXPECT_FALSE(g1 == g2);
    // Makes the two equal again, so the next difference comes from the transform alone.
    g2 = g1;
    g2.gradientTransform = svg::Matrix(2, 0, 0, 2, 0, 0);
    EXPECT_FALSE(g1 == g2);
    PaintServer nan(ColorSpec(std::nanf(""), 0, 0));
    // Colours compare as floats: a NaN component makes a server unequal even to itself, which a
    // comparison of bytes or addresses would miss.
    EXPECT_FALSE(nan == nan);
}

} // namespace
