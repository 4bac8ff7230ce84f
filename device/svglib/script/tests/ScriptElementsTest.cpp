// Script elements: inline and external text, script types, inserted scripts, the content
// library once per runtime root, SMIL scripts and SMIL `expr`, and the trust check on hrefs.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/tests/DomTestSupport.h"
#include "device/svglib/script/internal/ContentLibrary.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using scripttest::ScriptDocument;

// Each case loads a document of its own, so `ran` can only come from that case's script.
TEST(ScriptElements, TypesDecideWhatRuns)
{
    struct Case {
        const char* type;
        bool runs;
    } cases[] = {
        {"", true},
        {"text/ecmascript", true},
        {"application/ecmascript", true},
        {"text/javascript", true},
        {"application/javascript", true},
        {"TEXT/JavaScript", false}, // the type compares with case
        {"text/vbscript", false},
        {"text/ecmascript; version=2", false},
    };
    for (const Case& c : cases) {
        // An empty type in the table stands for a script element without the attribute, not for
        // type=''.
        std::string body = std::string("<script") + (*c.type ? std::string(" type='") + c.type + "'" : "") +
                           ">var ran = true;</script>";
        ScriptDocument d(body);
        ASSERT_TRUE(d.opened()) << c.type;
        d.frame(0);
        EXPECT_EQ(d.eval("typeof ran"), c.runs ? "boolean" : "undefined") << c.type;
    }
}

TEST(ScriptElements, ExternalScriptsAndTheirErrorsNameTheirFile)
{
    svg::testing::ScratchDir dir("script-href");
    std::ofstream(dir.file("lib.js")) << "var fromFile = 42;\n\nnotDefined();\n";
    ScriptDocument d("<script xlink:href='" + dir.file("lib.js") + "?v=3'/><script>var after = fromFile;</script>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    const std::vector<std::string> lines = d.log();
    EXPECT_EQ(d.eval("String(after)"), "42");
    bool named = false;
    std::string all;
    for (const std::string& line : lines) {
        // Both conditions have to hold for the same log line: it gives file and line number, and
        // it does not carry the query.
        named = named || (line.find("lib.js:3") != std::string::npos && line.find("?v=3") == std::string::npos);
        all += line + "\n";
    }
    EXPECT_TRUE(named) << "the error line names the file without its query:\n" << all;
}

// The new script is created and appended by a script that is still running. A second frame then
// checks that an element which has run is not run again.
TEST(ScriptElements, InsertedScriptsRunOnce)
{
    ScriptDocument d("<script>var count = 0; var s = document.createElementNS('http://www.w3.org/2000/svg', "
                     "'script'); s.textContent = 'count++'; document.documentElement.appendChild(s);</script>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    EXPECT_EQ(d.eval("String(count)"), "1");
    d.frame(40);
    EXPECT_EQ(d.eval("String(count)"), "1");
}

// Each library file counts its own runs in a global, so a second execution would show up as 2.
TEST(ScriptElements, TheContentLibraryRunsOncePerRuntimeRoot)
{
    svg::testing::ScratchDir dir("script-library");
    std::ofstream(dir.file("jPlenar.js"))
        << "jPlenar = {runs: (typeof jPlenar === 'object' && jPlenar ? jPlenar.runs : 0) + 1};"
           "function PerDocument() { this.made = true; } __jPlenar__global = new PerDocument();";
    std::ofstream(dir.file("helper.js")) << "helperRuns = (typeof helperRuns === 'number' ? helperRuns : 0) + 1;";
    // This setting belongs to the process, not to a document. It is changed again at the end so
    // that it does not keep pointing at the scratch directory.
    svg::setContentLibraryFolder(dir.path() + "/");
    // An https and an http reference to the same file count as one.
    ScriptDocument d("<script xlink:href='https://download.morvanel.com/qovjslibs/jPlenar.js'/>"
                     "<script xlink:href='http://download.morvanel.com/qovjslibs/jPlenar.js'/>"
                     "<script xlink:href='http://download.morvanel.com/qovjslibs/helper.js'/>"
                     "<script xlink:href='http://download.morvanel.com/qovjslibs/helper.js'/>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // The library runs in the shared global; the document reads its names through it and has
    // its own per-document object.
    EXPECT_EQ(d.eval("String(jPlenar.runs) + ' ' + helperRuns"), "1 1");
    // Object.keys lists own properties only, so the second half shows that this object sits on the
    // document's global itself and is not merely reached through the shared one.
    EXPECT_EQ(d.eval("__jPlenar__global.made + ' ' + (Object.keys(this).indexOf('__jPlenar__global') >= 0)"),
              "true true");
    // Library addresses that could leave the folder are not read at all.
    ScriptDocument up("<script xlink:href='http://download.morvanel.com/qovjslibs/../jPlenar.js'/>");
    // A jPlenar.js does exist in the folder, so "undefined" comes from the refused address and not
    // from a missing file. It also shows that the first document's library is not visible under
    // another root.
    up.frame(0);
    EXPECT_EQ(up.eval("typeof jPlenar"), "undefined");
    svg::setContentLibraryFolder("");
}

// The second frame is at 100 ms, past the begin at 50 ms, so the value of `expr` alone decides
// whether the fill turns blue. The pixels are compared as alpha, red, green, blue.
TEST(ScriptElements, SMILExprDecidesABegin)
{
    for (bool go : {false, true}) {
        ScriptDocument d(std::string("<script>var go = ") + (go ? "true" : "false") +
                         ";</script><rect id='r' width='100' height='100' fill='red'>"
                         "<set attributeName='fill' to='blue' begin='0.05s' dur='10s' expr='go'/></rect>");
        ASSERT_TRUE(d.opened());
        d.frame(0);
        d.frame(100);
        EXPECT_EQ(d.driver().pixel(50, 50), go ? 0xFF0000FFu : 0xFFFF0000u) << go;
    }
}

// One body that refers to a local file is opened under several addresses; only the address changes
// whether the reference is allowed.
TEST(ScriptElements, ANetworkDocumentMayNotReadTheDevicesFiles)
{
    svg::testing::ScratchDir dir("script-trust");
    std::ofstream(dir.file("secret.js")) << "var secret = 1;";
    const std::string body = scripttest::svgDocument("<script xlink:href='file://" + dir.file("secret.js") +
                                                     "'/><script>var after = typeof secret;</script>");
    struct Case {
        const char* uri;
        bool trusted;
    } cases[] = {
        {"http://foreign.example/doc.svg", false},
        {"http://signage.example/doc.svg", true}, // a configured source's origin
        {"file:///data/doc.svg", true},
        {"qov://self/doc.svg", true},
        {"data:image/svg+xml,power-off", true}, // the player's own power-off document
    };
    // Trust goes by origin: the configured address is feed.svg, yet doc.svg from the same host
    // counts as well.
    svg::TopLevel::setTrustedOrigins({URI::fromString("http://signage.example/feed.svg").getOrigin()});
    for (const Case& c : cases) {
        svg::testing::DocumentFrameDriver driver(100, 100);
        // The refusal is observed through the render log, so logging has to be on before the
        // document is opened.
        driver.root().setLogEnabled(true);
        auto resource = std::make_shared<domtest::StringResAc>(
            body, std::string(c.uri).rfind("http", 0) == 0 ? ResAc::TYPE_NET : ResAc::TYPE_FILE, c.uri);
        ASSERT_TRUE(driver.open(resource)) << c.uri;
        EXPECT_EQ(driver.document()->isTrusted(), c.trusted) << c.uri;
        driver.frame(0);
        bool refused = false;
        for (const auto& e : driver.root().takeRenderLog())
            refused = refused || e.text.find("may not read the device's files") != std::string::npos;
        // Checked in both directions: an untrusted document must be refused, and a trusted one
        // must not log a refusal.
        EXPECT_EQ(refused, !c.trusted) << c.uri;
    }
    // The list is static and would otherwise carry over into later tests.
    svg::TopLevel::setTrustedOrigins({});
}

// A nested document is never more trusted than the document it is in.
TEST(ScriptElements, ANestedDocumentIsNoMoreTrustedThanItsParent)
{
    svg::TopLevel::setTrustedOrigins({URI::fromString("http://signage.example/").getOrigin()});
    // A child is trusted only if its own address qualifies and its parent is trusted. The file and
    // data children under the foreign parent would qualify by themselves and still come out false;
    // the foreign child under a file parent fails on its own address.
    struct Case {
        const char* parent;
        const char* child;
        bool trusted;
    } cases[] = {
        {"file:///data/top.svg", "file:///data/inner.svg", true},
        {"file:///data/top.svg", "http://signage.example/inner.svg", true},
        {"file:///data/top.svg", "http://foreign.example/inner.svg", false},
        {"http://foreign.example/top.svg", "file:///data/inner.svg", false},
        {"http://foreign.example/top.svg", "data:image/svg+xml,inner", false},
        {"http://signage.example/top.svg", "qov://self/inner.svg", true},
    };
    const std::string text = scripttest::svgDocument("<rect width='10' height='10'/>");
    for (const Case& c : cases) {
        svg::testing::DocumentFrameDriver driver(100, 100);
        auto type = [](const char* uri) {
            return std::string(uri).rfind("http", 0) == 0 ? ResAc::TYPE_NET : ResAc::TYPE_FILE;
        };
        ASSERT_TRUE(driver.open(std::make_shared<domtest::StringResAc>(text, type(c.parent), c.parent))) << c.parent;
        // The parent document is passed in here, so it must already be open, with its own trust
        // settled, when the child is opened.
        svg::Document nested(&driver.root(), driver.document(), nullptr);
        ASSERT_TRUE(nested.open(std::make_shared<domtest::StringResAc>(text, type(c.child), c.child),
                                ContentType("image/svg+xml")))
            << c.child;
        EXPECT_EQ(nested.isTrusted(), c.trusted) << c.parent << " > " << c.child;
        nested.close();
    }
    svg::TopLevel::setTrustedOrigins({});
}

} // namespace
