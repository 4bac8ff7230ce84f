// The keyboard path per keystroke (key map, then composer) beside libxkbcommon on the same
// keystrokes (xkb_state_update_key, xkb_state_key_get_utf32, xkb_compose_state_feed; counter
// "x_xkbcommon", above 1: we are faster); the input source from the seat's descriptor to the
// renderer's queue ("us_per_event"); the information panel built and opened ("ms_per_panel").
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svgrender/InputKeyComposer.h"
#include "device/svgrender/InputKeyMap.h"
#include "device/svgrender/LibinputEventSource.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGRender.h"
#include "device/svgrender/testing/ScriptedSeat.h"
#include "device/svgrender/tests/PlayerDoubles.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <log4cxx/logger.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// One key transition: code is a Linux evdev key code and pressed is false for the release.
struct Stroke {
    unsigned code;
    bool pressed;
};

// "Hello, wörld" typed with Shift, then Compose ' e and Compose o c: presses and releases.
std::vector<Stroke> keystrokes()
{
    // The codes are evdev ones: 42 is left Shift, 127 the Compose key, 35 the H key. The list
    // holds 19 presses and 19 releases, and each press is followed by its release, so replaying it
    // over and over leaves no key or modifier held.
    std::vector<Stroke> s;
    auto tap = [&](unsigned c) {
        s.push_back({c, true});
        s.push_back({c, false});
    };
    // Shift encloses the tap: shifted(35) gives 42 down, 35 down, 35 up, 42 up.
    auto shifted = [&](unsigned c) {
        s.push_back({42, true});
        tap(c);
        s.push_back({42, false});
    };
    shifted(35);
    for (unsigned c : {18u, 38u, 38u, 24u, 51u, 57u, 17u})
        tap(c);
    for (unsigned c : {127u, 40u, 18u, 127u, 24u, 46u})
        tap(c);
    for (unsigned c : {24u, 19u, 38u, 32u})
        tap(c);
    return s;
}

// Zero means there is no libxkbcommon result, and the ratio is then left out. The order of the
// BENCHMARK registrations decides that this is set before KeyMapComposerKeystroke reads it.
double g_xkbNs = 0; // filled by the libxkbcommon run, which goes first

void XkbcommonKeystroke(benchmark::State& state)
{
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // compose:menu turns the Menu key, evdev code 127, into Compose; without it the two Compose
    // sequences would reach the compose table as ordinary symbols.
    xkb_rule_names names{"evdev", "pc105", "us", "", "compose:menu"};
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* st = keymap ? xkb_state_new(keymap) : nullptr;
    xkb_compose_table* table = xkb_compose_table_new_from_locale(ctx, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
    xkb_compose_state* cs = table ? xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS) : nullptr;
    if (!st || !cs) {
        state.SkipWithError("libxkbcommon has no us keymap or compose table here");
        return;
    }
    const auto strokes = keystrokes();
    // Keymap and compose table are ready before the clock starts, so only the replay counts.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Stroke& k : strokes) {
            // XKB key codes are evdev codes plus 8: 35 becomes 43.
            xkb_keycode_t code = k.code + 8;
            if (k.pressed) {
                // The symbol is read before xkb_state_update_key, so a key is looked up under the
                // modifiers left by earlier keys: the update for 42 makes the following 35 read as
                // H, not h. Only presses are fed to the compose state, since a release would count
                // as a second symbol in the sequence.
                xkb_keysym_t sym = xkb_state_key_get_one_sym(st, code);
                benchmark::DoNotOptimize(xkb_state_key_get_utf32(st, code));
                xkb_compose_state_feed(cs, sym);
                benchmark::DoNotOptimize(xkb_compose_state_get_status(cs));
            }
            xkb_state_update_key(st, code, k.pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
        }
    // The divisor is iterations times 38 strokes, so the figure averages presses and releases
    // together.
    g_xkbNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              double(state.iterations() * strokes.size());
    state.counters["ns_per_keystroke"] = g_xkbNs;
    xkb_compose_state_unref(cs);
    xkb_compose_table_unref(table);
    xkb_state_unref(st);
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
}
BENCHMARK(XkbcommonKeystroke);

// What the source does per keystroke: identifier, modifiers, text key, composer.
void KeyMapComposerKeystroke(benchmark::State& state)
{
    InputKeyMap map(InputKeyMap::US);
    InputKeyComposer composer;
    const auto strokes = keystrokes();
    int modifiers = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Stroke& k : strokes) {
            int location = 0;
            int id = map.keyIdUC(k.code, location);
            benchmark::DoNotOptimize(id);
            // Bit 2 carries Shift from one stroke to the next: pressing 42 turns 0 into 2, 35 is
            // then looked up with 2, and the release of 42 brings it back to 0.
            if (k.code == 42)
                modifiers = k.pressed ? modifiers | 2 : modifiers & ~2;
            // Releases stop at the identifier and the modifiers. A text key of 0 never reaches the
            // composer.
            if (k.pressed)
                if (int text = map.getTextKeyId(k.code, modifiers))
                    benchmark::DoNotOptimize(composer.lookup(text));
        }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                double(state.iterations() * strokes.size());
    state.counters["ns_per_keystroke"] = ns;
    // With 60 ns for libxkbcommon and 20 ns here the counter reads 3.
    if (g_xkbNs > 0)
        state.counters["x_xkbcommon"] = g_xkbNs / ns;
}
BENCHMARK(KeyMapComposerKeystroke);

// From the seat's descriptor to the renderer's queue: dispatch, translation, pushEvents.
void SourceEventToQueue(benchmark::State& state)
{
    // The root logger's level is process-wide, so it stays off for whatever runs afterwards.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    inputtest::ScriptedSeat seat;
    // The event script below refers to the devices by the names k and p given here.
    seat.play("device k \"K\" keyboard keys=1-255\ndevice p \"P\" pointer buttons=272-274\nadd k\nadd p\n");
    LibinputEventSource source(seat.api());
    source.setDisplaySize(1920, 1080);
    source.open(false);
    svgrendertest::FakeRender render(nullptr);
    std::string script;
    constexpr int kEvents = 256;
    // 64 rounds of four lines make the 256 events the average divides by; kEvents has to stay a
    // multiple of 4 for the two to agree.
    for (int i = 0; i < kEvents / 4; ++i)
        script += "motion p 1 1 1\nkey k 2 30 down\nkey k 3 30 up\nbutton p 4 272 down\n";
    double ns = 0;
    for (auto _ : state) {
        // Refilling the seat and clearing the queue stay out of both the benchmark's clock and the
        // local one.
        state.PauseTiming();
        seat.play(script);
        render.uiEvents.clear();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        source.dispatch(nullptr, G_IO_IN);
        source.pushEvents(&render);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    // For example, 1,024,000 ns over 2 iterations is 1,024 us for 512 events, or 2 us each.
    state.counters["us_per_event"] = ns / 1000.0 / double(state.iterations() * kEvents);
}
BENCHMARK(SourceEventToQueue);

// The information panel: device data, text, fetch and open as a document.
void PanelBuildAndOpen(benchmark::State& state)
{
    svg::init(false);
    QOVCONFIG::init();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff());
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    FT_Library ft = nullptr;
    FT_Init_FreeType(&ft);
    {
        // This inner scope destroys the renderer, the factory and the fonts before
        // FT_Done_FreeType, because FontDB was given that library. Locals go in reverse order, so
        // render ends before the fonts and factory it points to.
        svg::FontDB fonts(ft);
        ResourceFactory factory(nullptr, "");
        SVGRenderConfig config;
        config.progressFile.clear();
        SVGRender render(&fonts, config, &factory);
        render.setDim(1920, 1080, 0, 0, AspectOther, 0, "", 0, 0);
        render.startRendering(true);
        // Nanoseconds since the epoch: 1.7e18 fits a signed 64-bit value, whose limit is about
        // 9.2e18.
        int64_t t = 1700000000LL * 1000000000;
        double ns = 0;
        for (auto _ : state) {
            // The clock is simulated: each pass moves it on by two seconds without waiting.
            t += 2000000000; // past the debounce
            auto start = std::chrono::steady_clock::now();
            render.startOverlay(svg::UTCClockValue(t));
            ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            if (!render.infoOverlay())
                state.SkipWithError("the panel did not open");
        }
        state.counters["ms_per_panel"] = ns / 1e6 / double(state.iterations());
        render.stopRendering();
    }
    FT_Done_FreeType(ft);
}
BENCHMARK(PanelBuildAndOpen)->Unit(benchmark::kMillisecond);

} // namespace
