// Every body by name, and every front end with the flags forced in turn, equals its plain
// reference byte for byte on random rows of many widths, heights, offsets and strides, with
// the bytes around each rectangle left as they were.
#include "device/svglib/kernels/testing/KernelCatalog.h"

#include <gtest/gtest.h>

#include <functional>

using namespace svg::kerneltest;

namespace {

struct Param {
    // Selects the list that index refers to: blockKernels() if true, pixelKernels() if false.
    bool blocks;
    size_t index;
    std::string name;
};

std::vector<Param> params()
{
    std::vector<Param> v;
    auto add = [&](bool blocks, const std::vector<Kernel>& ks) {
        for (size_t i = 0; i < ks.size(); ++i)
            v.push_back({blocks, i, ks[i].name});
    };
    add(false, pixelKernels());
    add(true, blockKernels());
    return v;
}

void PrintTo(const Param& p, std::ostream* os)
{
    *os << p.name;
}

class KernelCatalogTest : public ::testing::TestWithParam<Param> {};

TEST_P(KernelCatalogTest, equalsItsReference)
{
    const Param& p = GetParam();
    // The list is built anew for each test, so an index is right only while both functions return
    // their kernels in a fixed order.
    const std::vector<Kernel> ks = p.blocks ? blockKernels() : pixelKernels();
    const Kernel& k = ks[p.index];
    const Levels host = hostLevels();
    if (!runnable(k.level, host))
        GTEST_SKIP() << k.name << " needs a level this processor lacks";
    const bool frontEnd = k.level == Level::FrontEnd || k.level == Level::FrontEndHalf;
    // A front end chooses its body from the flags, so it runs once for each flag set; a named body
    // runs once, with the host's levels.
    const std::vector<Levels> sets = frontEnd ? flagSets(host) : std::vector<Levels>{host};
    for (const Shape& s : p.blocks ? blockShapes() : standardShapes()) {
        // The kernel's name is mixed into the seed, so kernels get different pixels for the same
        // shape.
        Rng rng(s.seed * 1000003u + std::hash<std::string>()(k.name));
        const Frame input = k.make(s, rng);
        Frame expected = input;
        // A reference that ignores the levels is computed once per shape; referenceAt is computed
        // again from fresh input for each flag set.
        if (!k.referenceAt)
            k.reference(expected);
        for (const Levels& l : sets) {
            if (k.referenceAt) {
                expected = input;
                k.referenceAt(expected, levelsOf(k.level, l));
            }
            Frame got = input;
            {
                // The inner block ends the life of the forced flags before the comparison starts.
                ScopedFlags flags(l);
                k.run(got);
            }
            // A half-float front end without both AVX2 and F16C must do nothing, so the untouched
            // input is the expected result.
            const bool refuses = k.level == Level::FrontEndHalf && !(l.avx2 && l.f16c);
            const Frame& want = refuses ? input : expected;
            // The loop covers every plane, so a body that writes into a source operand fails too.
            for (size_t i = 0; i < got.planes.size(); ++i) {
                std::string where;
                ASSERT_TRUE(sameBuffer(got.planes[i], want.planes[i], k.halves, &where))
                    << k.name << " width " << s.w << " height " << s.h << " offset " << got.planes[i].offset()
                    << " stride " << got.planes[i].stride() << " operand " << i << " " << describe(l) << ": " << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelCatalogTest, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) { return info.param.name; });

} // namespace
