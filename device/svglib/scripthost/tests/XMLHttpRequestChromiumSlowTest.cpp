// XMLHttpRequest event orders beside headless Chromium: one page and one SVG document, both
// served by the same loopback peer, run the same requests (GET with progress, POST with upload
// progress, 404, redirect, cross-origin allowed and refused, abort while loading) and log each
// request's events with repeated "progress" events collapsed. The orders agree except where the
// player's rules say otherwise, each named below and applied to the player's side only. Without
// a `chromium` on PATH the test is skipped.
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/scripthost/tests/RequestTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kData = QOV_TEST_DATA;

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// The requests and their runner; `finish(text)` receives one line per request.
std::string runner(int port)
{
    const std::string other = "http://localhost:" + std::to_string(port);
    return "var cases = [\n"
           " ['GET', '/trickle?parts=5&delay=60', null],\n"
           " ['POST', '/trickle?parts=3&delay=60', new Array(20001).join('b')],\n"
           " ['GET', '/status?code=404', null],\n"
           " ['GET', '/redirect?to=/trickle%3Fparts%3D2%26delay%3D60', null],\n"
           " ['GET', '" + other + "/trickle?parts=2&delay=60', null],\n"
           " ['GET', '" + other + "/closed/trickle?parts=2&delay=60', null],\n"
           " ['ABORT', '/trickle?parts=20&delay=60', null],\n"
           "];\n"
           "var out = [];\n"
           "function run(i) {\n"
           "  if (i == cases.length) { finish(out.join('\\n')); return; }\n"
           "  var c = cases[i], log = [], x = new XMLHttpRequest();\n"
           "  function note(t) { if (log[log.length - 1] !== t || t.indexOf('progress') < 0) log.push(t);\n"
           "    if (t == 'progress' && c[0] == 'ABORT' && x.readyState == 3) x.abort(); }\n"
           "  ['loadstart','progress','abort','error','load','timeout','loadend'].forEach(function (t) {\n"
           "    x.addEventListener(t, function () { note(t); if (t == 'loadend') setTimeout(function () {\n"
           "      out.push(i + ' ' + log.join(',') + ' ' + x.status); run(i + 1); }, 0); }, false);\n"
           "    x.upload.addEventListener(t, function () { note('up-' + t); }, false); });\n"
           "  x.addEventListener('readystatechange', function () { note('rs' + x.readyState); }, false);\n"
           "  x.open(c[0] == 'ABORT' ? 'GET' : c[0], c[1]);\n"
           "  x.send(c[2]);\n"
           "}\n";
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The player's own rules, applied to its log: after DONE a "progress" precedes "load", "error",
// "abort" and "timeout"; a finished response passes LOADING even without body bytes.
std::string asTheBrowserWould(std::string line)
{
    line = std::regex_replace(line, std::regex("rs4,progress,"), "rs4,");
    line = std::regex_replace(line, std::regex("rs2,rs3,rs4"), "rs2,rs4");
    return line;
}

// Chromium also fires upload "abort" and "loadend" for an aborted request without a body when
// upload listeners are registered; the player treats a request without a body as uploaded.
std::string withoutBodylessUploadEvents(std::string line)
{
    return std::regex_replace(line, std::regex("up-abort,up-loadend,"), "");
}

TEST(XMLHttpRequestChromiumSlowTest, EventOrdersAgreeWithTheBrowser)
{
    if (run("command -v chromium").empty())
        GTEST_SKIP() << "no chromium on PATH";
    char pattern[] = "/tmp/xhr-chromium-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path scratch(pattern);
    qovtest::PythonPeer peer(kData + "/xhr-peer.py", "xhr-chromium-peer", {scratch.string()});
    const std::string script = runner(peer.port());
    std::ofstream(scratch / "page.html") << "<html><body><pre id=\"result\"></pre><script>\n"
                                          << script
                                          << "function finish(t) { document.getElementById('result').textContent = "
                                             "t; }\nrun(0);\n</script></body></html>\n";
    std::ofstream(scratch / "doc.svg") << scripttest::svgDocument("");
    const std::string dom =
        run("HOME=" + scratch.string() + " timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run " +
            "--user-data-dir=" + (scratch / "profile").string() + " --virtual-time-budget=30000 --dump-dom '" +
            peer.url("/file?name=page.html") + "' 2>/dev/null");
    const size_t at = dom.find("<pre id=\"result\">");
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 400);
    const size_t start = at + std::strlen("<pre id=\"result\">");
    const std::vector<std::string> browser = lines(dom.substr(start, dom.find("</pre>", start) - start));

    requesttest::PooledDocument d("", peer.url("/file?name=doc.svg"));
    ASSERT_TRUE(d.opened());
    ASSERT_EQ(d.eval("var result = null; function finish(t) { result = t; }\n" + script + "run(0); 'started'"),
              "started");
    ASSERT_TRUE(d.playUntil("result !== null")) << d.renderLog();
    const std::vector<std::string> ours = lines(d.eval("result"));
    ASSERT_EQ(ours.size(), browser.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        printf("browser %s\nplayer  %s\n", browser[i].c_str(), ours[i].c_str());
        EXPECT_EQ(asTheBrowserWould(ours[i]), withoutBodylessUploadEvents(browser[i]));
    }
    std::filesystem::remove_all(scratch);
}

} // namespace
