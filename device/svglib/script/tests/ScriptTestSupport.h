// Test helpers of the script engine: documents played through svg::Document with the real
// engine, evaluation of script text in a document's realm inside the script-call protocol, and
// the render log as text lines.
#pragma once

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ValueHelpers.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace scripttest {

// The system's fonts, for documents whose text lays out (textArea, canvas text): set it on a
// document's root with root().setFontDB(systemFonts()). One for the test process.
inline svg::FontDB* systemFonts()
{
    static FT_Library s_library = nullptr;
    static std::unique_ptr<svg::FontDB> s_fonts;
    if (!s_fonts && FT_Init_FreeType(&s_library) == 0)
        s_fonts = std::make_unique<svg::FontDB>(s_library);
    return s_fonts.get();
}

// A text as a double-quoted script string literal (line ends, quotes and backslashes escaped).
inline std::string scriptLiteral(const std::string& text)
{
    std::string literal = "\"";
    for (char c : text) {
        if (c == '\n') {
            literal += "\\n";
        } else if (c == '\r') {
            literal += "\\r";
        } else {
            if (c == '"' || c == '\\')
                literal += '\\';
            literal += c;
        }
    }
    return literal + "\"";
}

inline std::string svgDocument(const std::string& body, const std::string& attributes = "")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "xmlns:ev=\"http://www.w3.org/2001/xml-events\" width=\"100\" height=\"100\"" +
           attributes + ">" + body + "</svg>";
}

// One played document with its own runtime root.
class ScriptDocument {
public:
    explicit ScriptDocument(const std::string& body = "", const std::string& attributes = "")
        : m_oDir("script-doc"), m_oDriver(100, 100)
    {
        m_oDriver.root().setLogEnabled(true);
        std::string path = m_oDir.file("doc.svg");
        std::ofstream(path) << svgDocument(body, attributes);
        m_bOpened = m_oDriver.open(path);
    }
    bool opened() const { return m_bOpened; }
    // A file beside the document.
    std::string file(const std::string& name) const { return m_oDir.file(name); }
    svg::Document* doc() { return m_oDriver.document(); }
    svg::TopLevel& root() { return m_oDriver.root(); }
    svg::testing::DocumentFrameDriver& driver() { return m_oDriver; }
    JSContext* cx() { return doc() ? doc()->getJSContext() : nullptr; }
    void frame(int64_t ms) { m_oDriver.frame(ms); }
    // The wall clock at document time 0.
    static constexpr int64_t kWallStart = 1700000000000000000; // 2023-11-14, in ns

    // Frames every `step` ms after the last one played here up to `ms`, with the wall clock
    // moving along with the document (the renderer sets it each frame; the timers follow it).
    void play(int64_t ms, int64_t step = 10)
    {
        for (int64_t t = m_iPlayed < 0 ? 0 : m_iPlayed + step; t <= ms; t += step) {
            const int64_t wall = kWallStart + t * 1000000;
            root().setWallClock(svg::UTCClockValue(wall), svg::UTCClockValue(wall));
            m_oDriver.frame(t);
            m_iPlayed = t;
        }
    }

    // Evaluates `source` in the document's realm at script time `time` (the document's current
    // time by default); the result as text, or "!" and the reported error line.
    std::string eval(const std::string& source, const svg::ClockValue* time = nullptr)
    {
        return evalIn(doc(), source, time);
    }
    // The same in another document of this runtime root (one nested in this one).
    std::string evalIn(svg::Container* document, const std::string& source, const svg::ClockValue* time = nullptr)
    {
        JSContext* context = document ? document->getJSContext() : nullptr;
        if (!context)
            return "!no context";
        JS::RootedObject global(context, svg::jsa::documentGlobal(document));
        svg::ScriptCallScope scope(document, time ? *time : document->currentTime());
        JSAutoRealm realm(context, global);
        JS::CompileOptions options(context);
        options.setFileAndLine("test.js", 1);
        JS::SourceText<mozilla::Utf8Unit> text;
        if (!text.init(context, source.data(), source.size(), JS::SourceOwnership::Borrowed))
            return "!source";
        JS::RootedValue result(context);
        root().takeRenderLog();
        if (!JS::Evaluate(context, options, text, &result)) {
            svg::jsa::reportPending(context);
            auto log = root().takeRenderLog();
            return "!" + (log.empty() ? std::string("stopped") : log.back().text);
        }
        std::string out;
        if (!svg::jsa::toUTF8(context, result, out)) {
            JS_ClearPendingException(context);
            return "!string";
        }
        return out;
    }

    // Defines gc() in the document: a full, shrinking collection (objects move) from inside a
    // script.
    bool defineGC()
    {
        JSContext* context = cx();
        if (!context)
            return false;
        JS::RootedObject global(context, svg::jsa::documentGlobal(doc()));
        JSAutoRealm realm(context, global);
        return JS_DefineFunction(context, global, "gc", &shrinkingGC, 0, 0) != nullptr;
    }
    static bool shrinkingGC(JSContext* context, unsigned argc, JS::Value* vp)
    {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        JS::PrepareForFullGC(context);
        JS::NonIncrementalGC(context, JS::GCOptions::Shrink, JS::GCReason::API);
        args.rval().setUndefined();
        return true;
    }

    // The render log texts since the last call.
    std::vector<std::string> log()
    {
        std::vector<std::string> lines;
        for (const auto& e : root().takeRenderLog())
            lines.push_back(std::to_string(e.type) + " " + e.text);
        return lines;
    }

private:
    svg::testing::ScratchDir m_oDir;
    svg::testing::DocumentFrameDriver m_oDriver;
    bool m_bOpened = false;
    int64_t m_iPlayed = -1;
};

} // namespace scripttest
