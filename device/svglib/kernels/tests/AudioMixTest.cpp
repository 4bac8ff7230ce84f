// The mixer's sample kernels against a plain per-sample reference (bit for bit, every channel and
// input count, vector blocks and tails), and their worked values.
#include "device/svglib/kernels/AudioMix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Each channel is its own vector, and ptrs is the table of their addresses that the kernels take.
// The addresses hold as long as no inner vector is resized. Moving a Planes keeps them valid,
// because the inner buffers stay where they are, but a copy's ptrs would still point into the
// original.
struct Planes {
    Planes(uint32_t channels, uint32_t n, float fill = 0.0f) : data(channels, std::vector<float>(n, fill))
    {
        for (auto& d : data)
            ptrs.push_back(d.data());
    }
    void randomise(std::mt19937& rng)
    {
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto& d : data)
            for (auto& x : d)
                x = u(rng);
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// Results are compared with exact equality, so the order of operations is part of the expectation:
// both samples are weighted and added, then the gain is applied. The algebraically equal x0 + (x1
// - x0) * f can round differently.
float refLerp(float x0, float x1, float f, float gain)
{
    return (x0 * (1.0f - f) + x1 * f) * gain;
}

TEST(AudioMixTest, resampleMatchesThePlainLoopForEveryChannelCountAndTail)
{
    std::mt19937 rng(7);
    for (uint32_t channels = 1; channels <= 8; ++channels)
        for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 17u, 960u})
            for (uint32_t step : {65536u, 60211u, 30000u, 131072u + 77u}) {
                // Positions are fixed point with 16 fraction bits: this is input sample 3 plus
                // 12345/65536. A step of 65536 moves one input sample per output, and 131072 + 77
                // slightly more than two.
                const uint64_t pos = (uint64_t(3) << 16) + 12345u;
                // The highest sample read is k + 1, at most 4 above the whole part of the
                // quotient, so adding 8 leaves spare samples at the end.
                const uint32_t inLen = static_cast<uint32_t>(((pos & 0xFFFF) + uint64_t(count) * step) / 65536 + 8);
                Planes in(channels, inLen);
                in.randomise(rng);
                // Output starts at index 9, so the first nine samples of each channel are a guard
                // that must still hold -7 afterwards.
                Planes out(channels, count + 9, -7.0f);
                svg::linear_resample(channels, in.ptrs.data(), pos, step, out.ptrs.data(), 9, count, 0.75f);
                for (uint32_t j = 0; j < channels; ++j) {
                    for (uint32_t i = 0; i < 9; ++i)
                        ASSERT_EQ(out.data[j][i], -7.0f);
                    for (uint32_t i = 0; i < count; ++i) {
                        // Only the fraction of pos goes in here, so the largest value, 12345 + 959
                        // * 131149, fits in 32 bits. The whole part comes back in k.
                        const uint32_t p = static_cast<uint32_t>(pos & 0xFFFF) + i * step;
                        const uint64_t k = (pos >> 16) + (p >> 16);
                        const float f = static_cast<float>(p & 0xFFFF) * (1.0f / 65536.0f);
                        ASSERT_EQ(out.data[j][9 + i], refLerp(in.data[j][k], in.data[j][k + 1], f, 0.75f))
                            << channels << " channels, count " << count << ", step " << step << ", i " << i;
                    }
                }
            }
}

TEST(AudioMixTest, resampleWorkedValues)
{
    // Step 1.0 and no fraction copy the input times the gain.
    Planes in(2, 8);
    for (uint32_t k = 0; k < 8; ++k) {
        in.data[0][k] = float(k);
        in.data[1][k] = -float(k);
    }
    Planes out(2, 5);
    // Reading starts at sample 2, so the last output is 6 * 0.5 = 3. Its right-hand neighbour is
    // sample 7, the last one the input has, with weight 0.
    svg::linear_resample(2, in.ptrs.data(), uint64_t(2) << 16, 65536, out.ptrs.data(), 0, 5, 0.5f);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(out.data[0][i], float(2 + i) * 0.5f);
        EXPECT_EQ(out.data[1][i], -float(2 + i) * 0.5f);
    }
    // Three channels from input sample 5 (and 6) into output index 7.
    Planes in3(3, 10);
    for (uint32_t j = 0; j < 3; ++j)
        for (uint32_t k = 0; k < 10; ++k)
            in3.data[j][k] = float(10 * j + k);
    Planes out3(3, 8, -1.0f);
    // A zero fraction gives sample 6 no weight, so the channels yield 5, 15 and 25. The step of
    // 32768 has no effect on a single output.
    svg::linear_resample(3, in3.ptrs.data(), uint64_t(5) << 16, 32768, out3.ptrs.data(), 7, 1, 1.0f);
    for (uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(out3.data[j][7], float(10 * j + 5));
        EXPECT_EQ(out3.data[j][6], -1.0f);
    }
}

TEST(AudioMixTest, resampleOneRampsTowardsTheSecondSampleAndStopsOneStepShort)
{
    for (uint32_t channels : {1u, 2u, 5u, 6u, 8u})
        for (uint32_t count : {1u, 3u, 4u, 7u, 15u}) {
            Planes a(channels, 1, 0.0f), b(channels, 1);
            for (uint32_t j = 0; j < channels; ++j)
                b.data[j][0] = float(j + 1);
            Planes out(channels, count);
            // Dividing by count + 1 keeps the last weight below one. For count 3, w is 16384 and
            // the fractions are 0.25, 0.5 and 0.75; for count 4 it truncates to 13107 and the last
            // fraction is 52428/65536.
            const uint32_t w = 65536 / (count + 1);
            svg::linear_resample_one(channels, a.ptrs.data(), 0, b.ptrs.data(), 0, w, w, out.ptrs.data(), 0, count,
                                     1.0f);
            for (uint32_t j = 0; j < channels; ++j) {
                for (uint32_t i = 0; i < count; ++i) {
                    const float f = static_cast<float>(w * (i + 1)) * (1.0f / 65536.0f);
                    ASSERT_EQ(out.data[j][i], refLerp(0.0f, float(j + 1), f, 1.0f));
                }
                EXPECT_LT(out.data[j][count - 1], float(j + 1));
                if (count > 1) {
                    EXPECT_GT(out.data[j][count - 1], out.data[j][count - 2]);
                }
            }
        }
}

TEST(AudioMixTest, resampleOneWritesNothingWhenAFractionReachesOne)
{
    Planes a(2, 1, 1.0f), out(2, 4, -3.0f);
    // The fractions are 0x8000, 0xC000 and 0x10000. Only the third reaches one, yet the first two
    // outputs must stay unwritten as well, so the range has to be settled before the first write.
    svg::linear_resample_one(2, a.ptrs.data(), 0, nullptr, 0, 0x8000, 0x4000, out.ptrs.data(), 0, 3, 1.0f); // 0x10000
    svg::linear_resample_one(2, a.ptrs.data(), 0, nullptr, 0, 0x10000, 0, out.ptrs.data(), 0, 1, 1.0f);
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(out.data[j][i], -3.0f);
    // Nine channels are more than the scratch pair holds.
    Planes a9(9, 1, 1.0f), out9(9, 1, -3.0f);
    svg::linear_resample_one(9, a9.ptrs.data(), 0, nullptr, 0, 0, 0, out9.ptrs.data(), 0, 1, 1.0f);
    EXPECT_EQ(out9.data[0][0], -3.0f);
}

TEST(AudioMixTest, resampleOneMayReadFromTheOutputItself)
{
    Planes out(2, 6);
    out.data[0][2] = 4.0f;
    out.data[1][2] = -4.0f;
    // From output sample 2 towards zero, written over samples 2..5.
    svg::linear_resample_one(2, out.ptrs.data(), 2, nullptr, 0, 0, 65536 / 4, out.ptrs.data(), 2, 4, 1.0f);
    const float expect[4] = {4.0f, 3.0f, 2.0f, 1.0f};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out.data[0][2 + i], expect[i]);
        EXPECT_EQ(out.data[1][2 + i], -expect[i]);
    }
}

TEST(AudioMixTest, mixAddSumsInTheStatedOrderForEveryInputCount)
{
    std::mt19937 rng(11);
    for (uint32_t inputs = 0; inputs <= 6; ++inputs)
        for (uint32_t channels : {1u, 2u, 6u})
            for (uint32_t count : {0u, 1u, 4u, 7u, 961u}) {
                std::vector<Planes> in;
                std::vector<const float* const*> ptrs;
                for (uint32_t v = 0; v < inputs; ++v) {
                    in.emplace_back(channels, count);
                    in.back().randomise(rng);
                }
                for (auto& p : in)
                    ptrs.push_back(p.ptrs.data());
                // The extra sample at index count must keep its 9. With no inputs the samples
                // before it must become 0 rather than keep the fill.
                Planes out(channels, count + 1, 9.0f);
                svg::mix_add(out.ptrs.data(), ptrs.data(), inputs, channels, count);
                for (uint32_t j = 0; j < channels; ++j) {
                    for (uint32_t k = 0; k < count; ++k) {
                        float s = 0.0f;
                        auto x = [&](uint32_t v) { return in[v].data[j][k]; };
                        // Float addition is not associative, so an exact comparison needs the
                        // kernel's grouping: four inputs are added as two pairs, other numbers
                        // from left to right.
                        if (inputs == 4)
                            s = (x(0) + x(1)) + (x(3) + x(2));
                        else if (inputs > 0) {
                            s = x(0);
                            for (uint32_t v = 1; v < inputs; ++v)
                                s = s + x(v);
                        }
                        ASSERT_EQ(out.data[j][k], s) << inputs << " inputs, " << channels << " channels, k " << k;
                    }
                    EXPECT_EQ(out.data[j][count], 9.0f);
                }
            }
}

TEST(AudioMixTest, mixAddNeitherClipsNorScales)
{
    Planes a(1, 1, 0.9f), b(1, 1, 0.8f), out(1, 1);
    const float* const* in[2] = {a.ptrs.data(), b.ptrs.data()};
    svg::mix_add(out.ptrs.data(), in, 2, 1, 1);
    EXPECT_EQ(out.data[0][0], 0.9f + 0.8f);
}

TEST(AudioMixTest, interleavingMatchesThePlainLoopFromAnyOffset)
{
    std::mt19937 rng(3);
    for (uint32_t channels = 1; channels <= 8; ++channels)
        for (uint32_t count : {0u, 1u, 4u, 6u, 13u, 960u})
            for (uint32_t offset : {0u, 1u, 10u}) {
                Planes in(channels, offset + count);
                in.randomise(rng);
                std::vector<float> out(size_t(count) * channels + 3, 5.0f);
                // The offset moves only the reading side. With 2 channels and offset 10, sample 12
                // of channel 1 lands at out[5].
                svg::planar_to_interleaved(in.ptrs.data(), offset, out.data(), channels, count);
                for (uint32_t i = 0; i < count; ++i)
                    for (uint32_t j = 0; j < channels; ++j)
                        ASSERT_EQ(out[size_t(i) * channels + j], in.data[j][offset + i])
                            << channels << " channels, offset " << offset << ", i " << i;
                for (size_t t = size_t(count) * channels; t < out.size(); ++t)
                    EXPECT_EQ(out[t], 5.0f);
            }
}

} // namespace
