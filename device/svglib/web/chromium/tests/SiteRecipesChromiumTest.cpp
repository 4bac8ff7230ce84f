// Site recipes on a real browser: file problems in the render log while the page still shows,
// the actions after load and on their triggers, the selection order, and the login form filled
// only where the player's credentials belong.
#include "device/svglib/web/chromium/tests/ChromiumEngineFixture.h"

#include "device/resac/credentials/Credentials.h"

#include <fstream>

namespace svg::chromiumtest {
namespace {

// The pages report their own state through console.log, and the tests read it back from the render
// log. That is why most checks here wait for a text and do not look into the page.
class SiteRecipesTest : public ChromiumFixture {
protected:
    // A view whose element names the recipe file `name` holding `text`.
    std::shared_ptr<ChromiumWebView> viewWithRecipes(const std::string& name, const std::string& text)
    {
        const std::string path = world().scratch() + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the view is given its name.
        std::ofstream(path) << text;
        auto v = std::static_pointer_cast<ChromiumWebView>(
            world().engine()->createWebView(m_pDriver->document(), URI::fromFileName(path), false));
        // Not an ASSERT, which returns without a value and so cannot be used in a function that
        // returns one. The null view goes back to the caller, whose own ASSERT ends the test.
        EXPECT_NE(v, nullptr);
        if (!v)
            return v;
        // The 200 × 100 window is part of the expected zoom numbers in the actions test; changing
        // it changes them.
        v->setViewport(200, 100, 200, 100, 1, 0, 0, 1920, 1080);
        v->setOpenOptions(WebView::ScrollbarShown, "", "", false, false, URI::Origin());
        return v;
    }
    // The position of the first log entry holding `part` (-1: none yet).
    int logIndex(const std::string& part)
    {
        // The position comes from the loop below, not from this call. Nothing here waits for a
        // text, so -1 means only "not so far": a test that wants to prove absence first waits for
        // something that comes later.
        findLog(part, 0, nullptr);
        for (size_t i = 0; i < m_vLog.size(); ++i)
            if (m_vLog[i].text.find(part) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
};

TEST_F(SiteRecipesTest, aFaultyFileIsReportedAndThePageStillShows)
{
    // Two kinds of fault: a file that is no JSON at all, and valid JSON whose pattern "([" has an
    // unclosed group and bracket.
    const struct {
        const char* text;
        const char* report;
    } cases[] = {
        {"{ not json", "Failed to load recipe file 'bad1.json': not a json object"},
        {R"J({"siteRecipes": [{"hosts": ["127.0.0.1"], "pathRegex": "(["}]})J",
         "Syntax error in recipe file 'bad2.json': pathRegex invalid: "},
    };
    // The counter yields bad1.json and bad2.json, the names written into the expected reports, so
    // the order of the cases must not change.
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "bad" + std::to_string(++n) + ".json";
        auto v = viewWithRecipes(name, c.text);
        ASSERT_TRUE(v);
        // Awaited before a page is opened: the report must come from creating the view, not from
        // loading something in it.
        EXPECT_TRUE(waitLog(c.report)) << name;
        ASSERT_TRUE(v->setURI(URI::fromString(page("plain" + std::to_string(n) + ".html",
                                                   "<body style='background:#0f0'>x</body>")),
                              ClockValue()));
        EXPECT_TRUE(waitStatus(*v, WebView::StatusFirstFrame)) << name;
    }
    // Made without the helper, which would write the file. A missing file must still give a view.
    auto missing = std::static_pointer_cast<ChromiumWebView>(world().engine()->createWebView(
        m_pDriver->document(), URI::fromFileName(world().scratch() + "/absent.json"), false));
    ASSERT_TRUE(missing);
    // Ends at the colon, leaving the wording of the reason open.
    EXPECT_TRUE(waitLog("Failed to load recipe file 'absent.json': "));
}

// One page and three recipes cover selection, order, triggers and skipped actions. The unknown
// action and the missing target stand in the same list as working ones, so a fault in one action
// must not spoil the rest.
TEST_F(SiteRecipesTest, actionsRunAfterLoadAndOnTheirTriggersInSelectionOrder)
{
    const int port = world().web().port();
    // The poll logs its state line only when the value is set, the class is gone and the body has
    // a transform, so that one line proves three actions. The element #late is added after 700 ms,
    // so its click can come only from the trigger and not from the load.
    const std::string url = page("actions.html", R"J(<!doctype html><html><body style='margin:0'>
<button id='b' onclick="console.log('clicked ' + this.textContent)">go</button>
<input id='t' class='c1' value=''>
<div id='box' style='position:absolute;left:50px;top:20px;width:100px;height:50px'></div>
<script>
  document.getElementById('t').addEventListener('change', function() {});
  window.pageGlobal = 'page';
  setTimeout(function() { var d = document.createElement('p'); d.id = 'late'; d.onclick = function() {
    console.log('late clicked'); }; document.body.appendChild(d); }, 700);
  var poll = setInterval(function() {
    var t = document.getElementById('t');
    if (t.value && !t.hasAttribute('class') && document.body.style.transform) {
      console.log('state ' + t.value + ' | ' + document.body.style.transform + ' | ' + document.body.style.transformOrigin);
      clearInterval(poll);
    }
  }, 50);
</script></body></html>)J");
    // The URI recipe stands last in the file, so running first cannot be due to file order. Its
    // URI carries ?q=1 while the page is opened without a query, so the query must not count in
    // the match. For the zoom, 200/100 and 100/50 both give 2, and the box's corner at 50,20
    // scales to 100,40, which the translation moves back to 0,0. That holds only with the
    // transform origin at 0 0.
    auto v = viewWithRecipes("actions.json", R"J({"siteRecipes": [
      {"hosts": ["127.0.0.1"], "pathRegex": "actions", "description": "host recipe",
       "onload": [{"action": "call", "code": "console.log('host second ' + typeof ctx + ' ' + JSON.stringify(ctx))"},
                  {"action": "click", "targetSelector": "#b", "delay": 100},
                  {"action": "set", "targetSelector": "#t", "value": "v-${missing}-${x}"},
                  {"action": "set", "targetSelector": "#t", "attr": "class", "to": null},
                  {"action": "zoomIn", "targetSelector": "#box"},
                  {"action": "fly", "targetSelector": "#b"},
                  {"action": "click", "targetSelector": "#nothing"}],
       "later": [{"action": "click", "targetSelector": "#late", "triggerSelector": "#late"},
                 {"action": "call", "code": "console.log('after timeout')", "timeout": 300}]},
      {"hosts": ["127.0.0.1"], "pathRegex": "^/other", "onload": [{"action": "call", "code": "console.log('wrong path')"}]},
      {"uri": ")J" + url + R"J(?q=1", "onload": [{"action": "call", "code": "console.log('uri first')"}]}
    ]})J");
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    EXPECT_TRUE(waitLog("clicked go"));
    // No login on plain http: the context is null, and call code never sees one anyway.
    EXPECT_TRUE(waitLog("host second object {}"));
    EXPECT_TRUE(waitLog("Done action 'click' on: #b"));
    // Variables without a value stay as written; the class attribute goes; the body is zoomed
    // onto the box (200 × 100 window, box 100 × 50 at 50,20: z 2, tx -100, ty -40).
    EXPECT_TRUE(waitLog("state v-${missing}-${x} | matrix(2, 0, 0, 2, -100, -40) | 0px 0px"));
    EXPECT_TRUE(waitLog("action skipped, unknown action type: fly"));
    EXPECT_TRUE(waitLog("action skipped, no target found for: #nothing"));
    // This later action has a timeout but no trigger, and the timeout alone is enough to run it.
    EXPECT_TRUE(waitLog("after timeout"));
    EXPECT_TRUE(waitLog("late clicked"));
    // Read after the waits above, when the host recipe's entry is known to be in the log.
    const int uri = logIndex("uri first"), host = logIndex("host second");
    // Without this check a missing entry would pass the next one, since -1 is less than any
    // position.
    ASSERT_GE(uri, 0);
    EXPECT_LT(uri, host) << "the URI recipe runs first";
    // Checked last, when the matching recipes have long run and a wrongly chosen one would have
    // logged too.
    EXPECT_EQ(logIndex("wrong path"), -1);
    (void)port;
}

TEST_F(SiteRecipesTest, aLaterActionWithoutTriggerIsPolledWhileThePageStays)
{
    const std::string url = page("poll.html", R"J(<!doctype html><body><script>
  window.count = 0;
  setTimeout(function() { var p = document.createElement('i'); p.id = 'x'; document.body.appendChild(p); }, 1600);
</script></body>)J");
    // The trigger-less action is never run; the other fires once #x appears (1.6 s into the page).
    auto v = viewWithRecipes("poll.json", R"J({"siteRecipes": [{"hosts": ["127.0.0.1"], "pathRegex": "poll",
        "later": [{"action": "call", "code": "console.log('never')"},
                  {"action": "call", "code": "console.log('x seen after ' + Math.round(performance.now()))", "triggerSelector": "#x"}]}]})J");
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    RenderLogEntry e;
    // The entry is fetched as well, because the time the page measured is at the end of its text.
    ASSERT_TRUE(waitLog("x seen after ", 10000, &e));
    // Takes the number after the last space, so "x seen after 1734" gives 1734. The page's clock
    // starts with the navigation, before the script sets its 1600 ms timer, so a smaller number
    // would mean the action ran before #x existed.
    EXPECT_GE(std::stol(e.text.substr(e.text.rfind(' ') + 1)), 1600) << e.text;
    // Looked for once the other action has fired, when the later list has demonstrably been worked
    // through.
    EXPECT_TRUE(noLog("never", 1200));
}

TEST_F(SiteRecipesTest, thePasswordManagerNeverFillsAPlainHttpForm)
{
    const int port = world().web().port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // The login is stored for the very origin that serves the page, so plain http is the only
    // reason left for not using it.
    world().factory()->setCredentials(Credentials::Make(Credentials::HTTP, "alice", "wonderland"),
                                      URI::fromString(origin + "/"));
    // The submit handler logs the fields and returns false, so a sent form would show in the log
    // without leaving the page. The state is reported after 1.5 s to give any filling time to
    // happen.
    const std::string url = page("login.html", R"J(<!doctype html><body>
<form id='f' onsubmit="console.log('submitted ' + this.u.value + ' ' + this.p.value); return false">
<input name='u' type='text'><input name='p' type='password'><input type='submit' id='s'></form>
<script>setTimeout(function() { console.log('form state ' + f.u.value + '|' + f.p.value); }, 1500)</script></body>)J");
    // The recipe asks for the user name and names a submit button, so a login would have every
    // occasion to appear. The brackets show that the variable stayed as written.
    auto v = viewWithRecipes("login.json", R"J({"siteRecipes": [{"hosts": ["127.0.0.1"], "pathRegex": "login",
        "onload": [{"action": "set", "targetSelector": "input[name=u]", "value": "[${username}]"}],
        "submitSelector": "#s"}]})J");
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    // The recipe's own action runs, without the login; the form is never sent.
    EXPECT_TRUE(waitLog("form state [${username}]|"));
    // Sound without a further wait, because the form state awaited above is logged 1.5 s into the
    // page.
    EXPECT_EQ(logIndex("submitted"), -1);
    // The wait above matches only up to the bar, so the password after it is checked here, along
    // with the rest of the log.
    EXPECT_EQ(logIndex("wonderland"), -1);
    // The factory belongs to the world and not to this test, so the login is taken out again.
    world().factory()->removeCredentials(Credentials::HTTP, URI::fromString(origin + "/"));
}

TEST_F(SiteRecipesTest, thePasswordManagerFillsAnHttpsLoginFormOnlyWhereARecipeAsks)
{
    qovtest::Nginx* tls = world().tls();
    // The server is optional. This check has to come before its port and folder are used.
    if (!tls)
        GTEST_SKIP() << "no test TLS server";
    const std::string origin = "https://127.0.0.1:" + std::to_string(world().tlsPort());
    // The quote in the password would end a script string early if the login were inserted
    // unescaped.
    world().factory()->setCredentials(Credentials::Make(Credentials::HTTP, "alice@wonder.test", "wonder\"land"),
                                      URI::fromString(origin + "/"));
    const std::string form = R"J(<!doctype html><body>
<form onsubmit="console.log('submitted ' + this.u.value + ' ' + this.p.value); return false">
<input name='n' type='text' autocomplete='nickname'><input name='u' type='email'>
<input name='p' type='password'><button>go</button></form>
<script>setTimeout(function() { console.log('checked ' + location.pathname + ' ' + location.protocol); }, 1200)</script>
</body>)J";
    // The same form is served under two names, so only the recipe's path pattern can explain why
    // one is filled and the other is not.
    qovtest::writeFile(tls->www + "/login-https.html", form);
    qovtest::writeFile(tls->www + "/norecipe.html", form);
    // The password has 11 characters and the field takes 4. A cut-off password would be wrong, so
    // the form must be left alone.
    qovtest::writeFile(tls->www + "/short.html", "<!doctype html><body><form onsubmit=\"console.log('short sent');"
                                                 " return false\"><input name='u'><input type='password' maxlength='4'>"
                                                 "<input type='submit'></form></body>");
    // The pattern covers /login-https.html and /short.html but not /norecipe.html. The recipe has
    // no action that fills or submits: matching the page is enough to ask for the login.
    const std::string recipes = R"J({"siteRecipes": [{"hosts": ["127.0.0.1"], "pathRegex": "^/(login|short)",
        "onload": [{"action": "call", "code": "console.log('ctx ' + JSON.stringify(ctx))"}]}]})J";
    {
        auto v = viewWithRecipes("https.json", recipes);
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->setURI(URI::fromString(origin + "/login-https.html"), ClockValue()));
        // The user name goes into the e-mail field before the password (the nickname field is
        // skipped), the button sends the form; call code never sees the login.
        EXPECT_TRUE(waitLog("submitted alice@wonder.test wonder\"land"));
        EXPECT_TRUE(waitLog("ctx {}"));
    }
    {
        auto v = viewWithRecipes("https2.json", recipes);
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->setURI(URI::fromString(origin + "/norecipe.html"), ClockValue()));
        // The log still holds the "submitted" line of the first block, which the check below would
        // find. The page's own line comes 1.2 s after its script runs, so clearing here does not
        // lose it.
        m_vLog.clear();
        // Also serves as the delay: a login would have happened before this line appears.
        EXPECT_TRUE(waitLog("checked /norecipe.html https:"));
        EXPECT_EQ(logIndex("submitted"), -1) << "no recipe, no login";
    }
    {
        auto v = viewWithRecipes("https3.json", recipes);
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->setURI(URI::fromString(origin + "/short.html"), ClockValue()));
        EXPECT_TRUE(waitLog("form not filled, none of the logins fit in the field"));
        // Follows the refusal in the log, so the decision about this form has already been made.
        EXPECT_EQ(logIndex("short sent"), -1);
    }
    world().factory()->removeCredentials(Credentials::HTTP, URI::fromString(origin + "/"));
}

} // namespace
} // namespace svg::chromiumtest
