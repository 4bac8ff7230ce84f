// The timing model's per-frame step for 1,000 and 10,000 timed elements (par, seq and excl groups
// repeating for ever, their children beginning, repeating and ending every few frames), with and
// without an event storm of 1,000 clicks a frame on an element whose begin instances stay at the
// 32-entry cap, in ms per frame beside the 16.7 ms of a 60 Hz frame.
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/smil/testing/TimelineHarness.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr int64_t kFrame = 16666667; // ns
constexpr int kClicksPerFrame = 1000;

// Groups of ten timed elements (a container and nine children), par, seq and excl in turn.
std::string document(int elements)
{
    std::string s = "<smil xmlns='http://www.w3.org/ns/SMIL'><head/><body><par id='all'>"
                    "<par id='btn'/><par id='storm' begin='btn.click+100s' dur='1s'/>";
    for (int g = 0; g < elements / 10; ++g) {
        switch (g % 3) {
        case 0:
            s += "<par repeatCount='indefinite' dur='3s'>";
            for (int i = 0; i < 9; ++i)
                s += "<par begin='" + std::to_string(0.3 * i) + "s' dur='1s'/>";
            s += "</par>";
            break;
        case 1:
            s += "<seq repeatCount='indefinite'>";
            for (int i = 0; i < 9; ++i)
                s += "<par dur='0.3s'/>";
            s += "</seq>";
            break;
        default:
            s += "<excl repeatCount='indefinite' dur='3s'>";
            for (int i = 0; i < 9; ++i)
                s += "<par begin='" + std::to_string(0.3 * i) + "s' dur='0.5s'/>";
            s += "</excl>";
            break;
        }
    }
    return s + "</par></body></smil>";
}

void modelStep(benchmark::State& state, bool storm)
{
    const int elements = static_cast<int>(state.range(0));
    smiltest::Timeline timeline;
    timeline.setRecording(false);
    if (!timeline.open(document(elements))) {
        state.SkipWithError("the document did not open");
        return;
    }
    svg::Container* doc = timeline.doc();
    svg::Element* btn = timeline.doc()->byId("btn");
    int64_t t = 0;
    for (int i = 0; i < 60; ++i, t += kFrame)
        timeline.frame(t);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        timeline.frame(t);
        if (storm)
            for (int i = 0; i < kClicksPerFrame; ++i) {
                svg::MouseEvent click(svg::Event::CLICK, doc->currentTime(), btn, 1, 0, 0, 0, 0, 0, 0);
                doc->dispatchEvent(btn, &click);
            }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t += kFrame;
    }
    state.counters["ms_per_frame"] = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["budget_ms"] = 16.7;
    state.counters["elements"] = elements;
    state.counters["storm_instances"] =
        static_cast<double>(timeline.doc()->timingOf("storm")->run().m_beginInstances.size());
}

void BM_SMILModelStep(benchmark::State& state)
{
    modelStep(state, false);
}
BENCHMARK(BM_SMILModelStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SMILModelStepEventStorm(benchmark::State& state)
{
    modelStep(state, true);
}
BENCHMARK(BM_SMILModelStepEventStorm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
