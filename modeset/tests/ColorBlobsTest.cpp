#include "modeset/DrmDevice.h"
#include "modeset/StaticHDRParams.h"
#include "modeset/internal/ColorMath.h"
#include "modeset/tests/CardFixture.h"

#include <cmath>
#include <cstring>

using modeset::Gamut;
using modeset::TransferFunction;
namespace color = modeset::color;

namespace {

std::vector<drm_color_lut> lut(unsigned size, TransferFunction f, double white, double maxCLL)
{
    std::vector<drm_color_lut> out(size);
    color::fillGammaLut(out.data(), size, f, white, maxCLL);
    return out;
}

double coefficient(uint64_t v)
{
    const double mag = double(v & ~(1ull << 63)) / 4294967296.0;
    return (v >> 63) ? -mag : mag;
}

class ColorBlobsTest : public CardFixture {
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        makeCard().addConnector({});
        openDevice();
    }
};

} // namespace

TEST(ColorMathTest, blobLayoutsAreTheKernelOnes)
{
    EXPECT_EQ(sizeof(drm_color_lut), 8u);
    EXPECT_EQ(sizeof(drm_color_ctm), 72u);
    EXPECT_EQ(sizeof(hdr_output_metadata), 32u);
    EXPECT_EQ(offsetof(hdr_output_metadata, hdmi_metadata_type1), 4u);
    EXPECT_EQ(offsetof(hdr_metadata_infoframe, display_primaries), 2u);
    EXPECT_EQ(offsetof(hdr_metadata_infoframe, max_display_mastering_luminance), 18u);
    EXPECT_EQ(offsetof(hdr_metadata_infoframe, max_fall), 24u);
}

TEST(ColorMathTest, srgbTableHasTheEncodingValues)
{
    auto t = lut(1024, TransferFunction::sRGB, 100, 100);
    const std::pair<unsigned, uint16_t> want[] = {{0, 0}, {1, 828}, {2, 1655}, {3, 2483}, {511, 48171}, {1023, 65535}};
    for (auto [i, v] : want) {
        EXPECT_EQ(t[i].red, v) << i;
        EXPECT_EQ(t[i].green, v);
        EXPECT_EQ(t[i].blue, v);
        EXPECT_EQ(t[i].reserved, 0);
    }
    // Identity (and anything else that is not PQ or HLG) uses the sRGB curve over 0..1.
    auto id = lut(1024, TransferFunction::Identity, 400, 1000);
    EXPECT_EQ(0, memcmp(id.data(), t.data(), t.size() * sizeof t[0]));
}

TEST(ColorMathTest, pqTableEndsAtTheCodeOfMaxCllWhateverTheWhiteLevel)
{
    auto a = lut(1024, TransferFunction::PQ, 400, 1000);
    auto b = lut(1024, TransferFunction::PQ, 203, 1000);
    EXPECT_EQ(a[0].red, 0);
    EXPECT_EQ(a[1023].red, 49271);
    EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof a[0]));
    EXPECT_LT(color::pqCurve(0, 400), 0.000001);
    for (size_t i = 1; i < a.size(); ++i)
        ASSERT_GE(a[i].red, a[i - 1].red) << i;
}

TEST(ColorMathTest, hlgTableReachesNominalPeakAtMaxCll)
{
    auto t = lut(4096, TransferFunction::HLG, 203, 1000);
    EXPECT_EQ(t[0].red, 0);
    EXPECT_EQ(t[4095].red, 65535);
    // Below 1000/12 cd/m2 the square-root segment applies: E = 1000 * 10 / 4095.
    const double e = 1000.0 * 10 / 4095;
    EXPECT_EQ(t[10].red, uint16_t(std::lround(65535 * 0.5 * std::sqrt(0.012 * e))));
}

TEST(ColorMathTest, largeTablesCoverOneHundredTwentyEightTimesTheWhiteLevel)
{
    const unsigned size = 262144;
    auto t = lut(size, TransferFunction::PQ, 50, 100);
    EXPECT_EQ(t[size - 1].red, uint16_t(std::lround(65535 * color::pqCurve(128, 50))));
    auto small = lut(262143, TransferFunction::PQ, 50, 100);
    EXPECT_EQ(small[262142].red, uint16_t(std::lround(65535 * color::pqCurve(2, 50))));
    // Light beyond the curve's range clamps to the top code.
    auto bright = lut(size, TransferFunction::PQ, 400, 100);
    EXPECT_EQ(bright[size - 1].red, 65535);
}

TEST(ColorMathTest, gamutMatricesConvertBetweenThePrimaries)
{
    const struct {
        Gamut from, to;
        double m[9];
    } cases[] = {
        {Gamut::sRGB, Gamut::Rec2020, {0.6274, 0.3293, 0.0433, 0.0691, 0.9195, 0.0114, 0.0164, 0.0880, 0.8956}},
        {Gamut::Rec2020, Gamut::sRGB, {1.6605, -0.5876, -0.0728, -0.1246, 1.1329, -0.0083, -0.0182, -0.1006, 1.1187}},
        {Gamut::DisplayP3, Gamut::DisplayP3, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        drm_color_ctm ctm = color::ctm(c.from, c.to);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(coefficient(ctm.matrix[i]), c.m[i], 0.00006) << i;
            EXPECT_EQ(bool(ctm.matrix[i] >> 63), c.m[i] < -0.00005) << i;
        }
    }
    // Rows of a conversion keep white: each sums to one.
    double m[9];
    color::gamutMatrix(Gamut::Rec2020, Gamut::DisplayP3, m);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(m[r * 3] + m[r * 3 + 1] + m[r * 3 + 2], 1.0, 1e-9);
}

TEST(ColorMathTest, fixedPointCoefficientsAreSignMagnitude)
{
    EXPECT_EQ(color::s3132(1.0), 1ull << 32);
    EXPECT_EQ(color::s3132(-1.0), (1ull << 63) | (1ull << 32));
    EXPECT_EQ(color::s3132(-0.0), 0u);
    EXPECT_EQ(color::s3132(-1e-17), 0u);
    EXPECT_EQ(color::s3132(0.5 / 4294967296.0), 1u); // halves up
    EXPECT_EQ(color::s3132(-2.25), (1ull << 63) | (9ull << 30));
}

TEST(ColorMathTest, hdrMetadataCarriesChromaticitiesAndLuminancesNeverBelowWhite)
{
    modeset::StaticHDRParams p;
    p.transferFunction = TransferFunction::PQ;
    p.redX = 0.708f, p.redY = 0.292f, p.greenX = 0.170f, p.greenY = 0.797f, p.blueX = 0.131f, p.blueY = 0.046f;
    p.whiteX = 0.3127f, p.whiteY = 0.329f;
    p.minLuminance = 0;
    p.maxLuminance = 1000;
    p.whiteLevel = 400;
    p.maxCLL = 300;
    p.maxFALL = 200;
    hdr_output_metadata m = color::hdrMetadata(TransferFunction::PQ, p);
    const auto& f = m.hdmi_metadata_type1;
    EXPECT_EQ(m.metadata_type, 0u);
    EXPECT_EQ(f.eotf, 2);
    EXPECT_EQ(f.metadata_type, 0);
    EXPECT_EQ(std::vector<int>({f.display_primaries[0].x, f.display_primaries[0].y, f.display_primaries[1].x,
                                f.display_primaries[1].y, f.display_primaries[2].x, f.display_primaries[2].y}),
              std::vector<int>({35400, 14600, 8500, 39850, 6550, 2300}));
    EXPECT_EQ(f.white_point.x, 15635);
    EXPECT_EQ(f.white_point.y, 16450);
    EXPECT_EQ(f.max_display_mastering_luminance, 1000);
    EXPECT_EQ(f.min_display_mastering_luminance, 1);
    EXPECT_EQ(f.max_cll, 400);
    EXPECT_EQ(f.max_fall, 400);

    EXPECT_EQ(color::hdrMetadata(TransferFunction::HLG, p).hdmi_metadata_type1.eotf, 3);
    EXPECT_EQ(color::hdrMetadata(TransferFunction::sRGB, p).hdmi_metadata_type1.eotf, 0);
    p.redX = 2.0f;
    p.maxLuminance = 1e9f;
    p.whiteLevel = -5;
    p.maxCLL = -1;
    hdr_output_metadata c = color::hdrMetadata(TransferFunction::PQ, p);
    EXPECT_EQ(c.hdmi_metadata_type1.display_primaries[0].x, 50000);
    EXPECT_EQ(c.hdmi_metadata_type1.max_display_mastering_luminance, 65535);
    EXPECT_EQ(c.hdmi_metadata_type1.max_cll, 0);
}

TEST_F(ColorBlobsTest, blobsOnTheCardHoldTheTablesAndTheirSizes)
{
    auto gamma = device->createGammaLUTBlob(1024, TransferFunction::PQ, 400, 1000);
    auto bytes = card->blob(gamma->id);
    ASSERT_EQ(bytes.size(), 1024 * sizeof(drm_color_lut));
    auto want = lut(1024, TransferFunction::PQ, 400, 1000);
    EXPECT_EQ(0, memcmp(bytes.data(), want.data(), bytes.size()));

    auto ctm = device->createCTMBlob(Gamut::Rec2020, Gamut::sRGB);
    ASSERT_EQ(card->blob(ctm->id).size(), sizeof(drm_color_ctm));
    EXPECT_EQ(0, memcmp(card->blob(ctm->id).data(), &ctm->data, sizeof(drm_color_ctm)));

    modeset::StaticHDRParams p;
    p.whiteLevel = 203;
    p.maxCLL = 1000;
    p.maxFALL = 100;
    auto hdr = device->createHDROutputMetadataBlob(TransferFunction::HLG, p);
    ASSERT_EQ(card->blob(hdr->id).size(), sizeof(hdr_output_metadata));
    EXPECT_TRUE(logged(flog::Info, "created HDR_OUTPUT_METADATA " + std::to_string(hdr->id) +
                                       " with function HLG and MaxCLL 1000 cd/m2, MaxFALL 203 cd/m2"))
        << allLines();
}

TEST_F(ColorBlobsTest, aRefusedBlobThrowsAndLeavesNothing)
{
    card->failCall("createPropertyBlob", ENOMEM, 0, 3);
    EXPECT_THROW(device->createGammaLUTBlob(256, TransferFunction::sRGB, 1, 1), std::system_error);
    EXPECT_THROW(device->createCTMBlob(Gamut::sRGB, Gamut::DisplayP3), std::system_error);
    EXPECT_THROW(device->createHDROutputMetadataBlob(TransferFunction::PQ, modeset::StaticHDRParams()),
                 std::system_error);
    EXPECT_TRUE(card->leakedBlobs().empty());
    EXPECT_EQ(device.use_count(), 1);
}
