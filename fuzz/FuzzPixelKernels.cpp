// Fuzzes the pixel kernels differentially: the bytes choose an operation of the kernels' catalog,
// its width, height, buffer offsets and strides, its parameters and its pixels; every body this
// processor can run, and every front end under each flag set it allows, must leave exactly the
// buffers the plain reference leaves (any NaN half equal to any other), guard bytes and the bytes
// between rows included.
#include "device/svglib/kernels/testing/KernelCatalog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace svg::kerneltest;

namespace {

struct Entry {
    const Kernel* kernel;
    bool blocks;
};

const std::vector<Entry>& entries()
{
    static const std::vector<Kernel> pixels = pixelKernels();
    static const std::vector<Kernel> blocks = blockKernels();
    static const std::vector<Entry> all = [] {
        std::vector<Entry> v;
        for (const Kernel& k : pixels)
            v.push_back({&k, false});
        for (const Kernel& k : blocks)
            v.push_back({&k, true});
        return v;
    }();
    return all;
}

// Reads the input front to back; past its end, zeros.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint64_t word64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | byte();
        return v;
    }
    const uint8_t* rest() const { return m_data + m_pos; }
    size_t restSize() const { return m_size - m_pos; }
    void skip(size_t n) { m_pos += n < restSize() ? n : restSize(); }

private:
    const uint8_t* m_data;
    size_t m_size, m_pos = 0;
};

[[noreturn]] void mismatch(const Kernel& k, const Frame& f, const Levels& l, size_t plane, const std::string& where)
{
    std::fprintf(stderr, "%s differs from its reference: width %zu, height %zu, %s, operand %zu, %s\n",
                 k.name.c_str(), f.w, f.h, describe(l).c_str(), plane, where.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    const std::vector<Entry>& all = entries();
    const unsigned pick = unsigned(in.byte()) << 8 | in.byte();
    const Entry& e = all[pick % all.size()];
    const Kernel& k = *e.kernel;
    const Levels host = hostLevels();
    if (!runnable(k.level, host))
        return 0;

    Shape shape;
    const unsigned wb = unsigned(in.byte()) << 8 | in.byte();
    shape.w = e.blocks ? wb % 13 : wb % 301;
    shape.h = in.byte() % 7;
    shape.seed = in.word64();
    Rng rng(shape.seed);
    Frame input = k.make(shape, rng);

    // Parameters from the bytes now and then (any float bits), else the catalog's own.
    if (in.byte() & 1) {
        input.byte = in.byte();
        for (int i = 0; i < 4; ++i)
            input.word = input.word << 8 | in.byte();
        for (float& x : input.f) {
            uint32_t bits = 0;
            for (int i = 0; i < 4; ++i)
                bits = bits << 8 | in.byte();
            std::memcpy(&x, &bits, 4);
        }
    }
    // Pixels: the rest of the bytes over every operand, round and round; guards included.
    if (in.restSize() > 0)
        for (Buffer& b : input.planes)
            for (size_t i = 0; i < b.size(); ++i)
                b.storage()[i] = in.rest()[i % in.restSize()];

    const bool frontEnd = k.level == Level::FrontEnd || k.level == Level::FrontEndHalf;
    const std::vector<Levels> sets = frontEnd ? flagSets(host) : std::vector<Levels>{host};
    for (const Levels& l : sets) {
        Frame expected = input;
        const Levels as = levelsOf(k.level, l);
        const bool untouched = k.level == Level::FrontEndHalf && !(l.avx2 && l.f16c);
        if (!untouched) {
            if (k.referenceAt)
                k.referenceAt(expected, as);
            else
                k.reference(expected);
        }
        Frame got = input;
        {
            ScopedFlags flags(l);
            k.run(got);
        }
        for (size_t p = 0; p < got.planes.size(); ++p) {
            std::string where;
            if (!sameBuffer(got.planes[p], expected.planes[p], k.halves, &where))
                mismatch(k, got, l, p, where);
        }
    }
    return 0;
}
