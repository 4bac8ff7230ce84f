// Handler functions, event attributes and script listeners: evt/event/this, listeners kept
// across moving collections, handleEvent objects, and subtrees removed by a listener.
#include "ScriptTestSupport.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLNode.h"
#include "device/svglib/script/internal/Initiator.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

void click(ScriptDocument& d, const char* id)
{
    svg::XMLElement* e = d.doc()->getElementById(id);
    ASSERT_NE(e, nullptr) << id;
    auto* target = static_cast<svg::Element*>(e);
    svg::Event event(svg::Event::CLICK, d.doc()->currentTime(), target);
    d.doc()->dispatchEvent(target, &event);
}

const char* const kHandlers = "<script>var got = [];</script>"
                              "<rect id='r' width='10' height='10' onclick=\"got.push(typeof evt, evt === event, "
                              "this.getAttribute('id'), evt.type)\"/>"
                              "<g id='g'><handler ev:event='click'>got.push('handler', evt.type, event === evt, "
                              "this.getAttribute('id'))</handler><rect id='inG' width='1' height='1'/></g>"
                              "<rect id='bad' width='1' height='1' onclick='got.push('/>";

TEST(Handlers, EventAttributesAndHandlerElementsSeeEvtEventAndThis)
{
    ScriptDocument d(kHandlers);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    click(d, "r");
    EXPECT_EQ(d.eval("got.join()"), "object,true,r,click");
    d.eval("got = []");
    click(d, "g");
    EXPECT_EQ(d.eval("got.join()"), "handler,click,true,g");
    // A handler that does not compile reports once and runs nothing.
    d.log();
    click(d, "bad");
    click(d, "bad");
    auto lines = d.log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("SyntaxError"), std::string::npos) << lines[0];
}

TEST(Handlers, ListenersSurviveMovingCollections)
{
    ScriptDocument d(
        "<script>var got = []; var r = document.getElementById('r');"
        "r.addEventListener('click', function (e) { got.push('f:' + e.type + ':' + (this === r)) }, false);"
        "r.addEventListener('click', { handleEvent: function (e) { got.push('h:' + (e.target === r)) } }, false);"
        "</script><rect id='r' width='10' height='10'/>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    ASSERT_TRUE(d.defineGC());
    // Listeners run in the order of their registrations' set, not of registration.
    // The listeners were made in the nursery; collections move them and their wrappers.
    d.eval("gc(); gc(); 0");
    click(d, "r");
    EXPECT_EQ(d.eval("got.sort().join()"), "f:click:true,h:true");
    // The same listener twice counts once; removing it stops it.
    d.eval("got = []; var f = function () { got.push('once') }; r.addEventListener('click', f, false);"
           "r.addEventListener('click', f, false); gc(); 0");
    click(d, "r");
    EXPECT_EQ(d.eval("got.sort().join()"), "f:click:true,h:true,once");
    d.eval("got = []; r.removeEventListener('click', f, false); gc(); 0");
    click(d, "r");
    EXPECT_EQ(d.eval("got.sort().join()"), "f:click:true,h:true");
}

TEST(Handlers, ASubtreeRemovedByAListenerLivesUntilTheCallEnds)
{
    ScriptDocument d("<script>var reached = [];"
                     "document.getElementById('leaf').addEventListener('click', function () {"
                     "  var m = document.getElementById('mid'); m.parentNode.removeChild(m); m = null; gc();"
                     "  reached.push('leaf') }, false);"
                     "</script><g id='outer' onclick=\"reached.push('outer')\"><g id='mid'>"
                     "<rect id='leaf' width='10' height='10'/></g></g>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    ASSERT_TRUE(d.defineGC());
    click(d, "leaf");
    // Whether the bubbling still reaches the old ancestor is the dispatcher's business; the
    // listener ran and nothing was freed under it.
    EXPECT_EQ(d.eval("reached[0]"), "leaf");
    EXPECT_EQ(d.doc()->getElementById("mid"), nullptr);
    d.eval("gc(); 0");
    EXPECT_FALSE(svg::XMLNode::collectionPending());
}

// What getInitiator answers, as "address line" (the natives that start requests preset an
// empty address and -1).
std::string initiatorOf(JSContext* cx, svg::Container* container)
{
    URI uri;
    int32_t line = -1;
    svg::getInitiator(cx, container, uri, line);
    return uri.toString() + " " + std::to_string(line);
}

bool initiatorNative(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string text = initiatorOf(cx, svg::ms_cx.container);
    JSString* str = JS_NewStringCopyZ(cx, text.c_str());
    if (!str)
        return false;
    args.rval().setString(str);
    return true;
}

// A request started by a script names the script's file and line in the network log; with no
// script running, the document's address and -1; with the log off nothing is touched.
TEST(Handlers, TheRequestInitiatorIsTheRunningScriptsLine)
{
    ScriptDocument d;
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    {
        JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
        JSAutoRealm realm(cx, global);
        ASSERT_TRUE(JS_DefineFunction(cx, global, "initiator", &initiatorNative, 0, 0));
    }
    const std::string address = d.doc()->resource()->baseURI().toString();
    ASSERT_NE(address.find("doc.svg"), std::string::npos) << address;
    ResourceFactory* factory = d.doc()->resource()->factory();
    ASSERT_NE(factory, nullptr);
    factory->enableNetworkLog(false, nullptr);
    EXPECT_EQ(d.eval("initiator()"), " -1");
    EXPECT_EQ(initiatorOf(cx, d.doc()), " -1");

    factory->enableNetworkLog(true, nullptr);
    EXPECT_EQ(d.eval("var x = 1;\n\n  initiator()"), "test.js 3");
    EXPECT_EQ(d.eval("(function f() { return initiator(); })()"), "test.js 1");
    EXPECT_EQ(initiatorOf(cx, d.doc()), address + " -1") << "no script running";
    EXPECT_EQ(initiatorOf(nullptr, d.doc()), address + " -1") << "no context";
    EXPECT_EQ(initiatorOf(cx, nullptr), " -1") << "no document";
    factory->enableNetworkLog(false, nullptr);
}

} // namespace

// A document whose only script is in handlers, listeners or event attributes starts the script
// engine for the first of them, as a script element would.
struct ScriptlessCase {
    const char* name;
    const char* body;
    const char* event; // "load" (played) or "click" on #r
};

class HandlersWithoutScriptElement : public ::testing::TestWithParam<ScriptlessCase> {};

TEST_P(HandlersWithoutScriptElement, runInADocumentWithoutAScriptElement)
{
    ScriptDocument d(GetParam().body);
    ASSERT_TRUE(d.opened());
    d.play(100);
    if (std::string(GetParam().event) == "click")
        click(d, "r");
    // Read back after the event: the engine this starts is not the handler's doing.
    EXPECT_EQ(d.eval("document.getElementById('r').getAttribute('fill')"), "#00ff00");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandlersWithoutScriptElement,
    ::testing::Values(
        ScriptlessCase{"loadHandler",
                       "<rect id='r' width='10' height='10' fill='#ff0000'/>"
                       "<handler ev:event='load' type='application/ecmascript'>"
                       "document.getElementById('r').setAttribute('fill', '#00ff00')</handler>",
                       "load"},
        ScriptlessCase{"clickHandler",
                       "<rect id='r' width='10' height='10' fill='#ff0000'>"
                       "<handler ev:event='click'>this.setAttribute('fill', '#00ff00')</handler></rect>",
                       "click"},
        ScriptlessCase{"listenerNamingAHandler",
                       "<rect id='r' width='10' height='10' fill='#ff0000'/>"
                       "<handler xml:id='h'>document.getElementById('r').setAttribute('fill', '#00ff00')</handler>"
                       "<ev:listener event='click' observer='r' handler='#h'/>",
                       "click"},
        ScriptlessCase{"eventAttribute",
                       "<rect id='r' width='10' height='10' fill='#ff0000' "
                       "onclick=\"this.setAttribute('fill', '#00ff00')\"/>",
                       "click"}),
    [](const auto& info) { return std::string(info.param.name); });
