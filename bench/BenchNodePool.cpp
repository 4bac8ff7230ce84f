// The node pool beside the global heap it replaces for element trees: a tree's worth of blocks of
// the sizes a group of g, rect, text (with its text node) and image takes, made and then freed in
// the order a tree is (parents first), over and over. "x_heap" is the global heap's time over the
// pool's. Single-threaded, so the pool's locks are taken uncontended.
#include "device/svglib/dom/NodePool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <new>
#include <vector>

namespace {

constexpr size_t kGroupSizes[] = {904, 1376, 1848, 128, 2872};

std::map<int64_t, double> g_heapNs; // by tree size

template <typename Make, typename Free> double cycle(benchmark::State& state, Make make, Free release)
{
    const size_t groups = static_cast<size_t>(state.range(0));
    std::vector<std::pair<void*, size_t>> blocks(groups * std::size(kGroupSizes));
    double ns = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        size_t n = 0;
        for (size_t g = 0; g < groups; ++g)
            for (size_t size : kGroupSizes) {
                void* p = make(size);
                static_cast<char*>(p)[0] = 1; // a constructor writes its block
                blocks[n++] = {p, size};
            }
        for (auto& [p, size] : blocks)
            release(p, size);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks.size()));
    return ns / static_cast<double>(state.iterations());
}

void BM_GlobalHeapTree(benchmark::State& state)
{
    g_heapNs[state.range(0)] = cycle(
        state, [](size_t size) { return ::operator new(size); },
        [](void* p, size_t size) { ::operator delete(p, size); });
}

void BM_NodePoolTree(benchmark::State& state)
{
    svg::NodePool pool;
    double ns = cycle(
        state, [&pool](size_t size) { return pool.allocate(size); },
        [&pool](void* p, size_t size) { pool.deallocate(p, size); });
    state.counters["x_heap"] = ns > 0 ? g_heapNs[state.range(0)] / ns : 0;
}

} // namespace

// 20,000 groups: the tree of bench_SVGParse (80,000 elements); 100: a small document.
BENCHMARK(BM_GlobalHeapTree)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodePoolTree)->Arg(100)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
