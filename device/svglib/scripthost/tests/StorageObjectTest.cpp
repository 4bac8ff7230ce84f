// localStorage and sessionStorage from document scripts: items as methods and as properties,
// key order, the quota error, and objects of a closed document.
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/webstorage/tests/WebStoreTestSupport.h"

#include <gtest/gtest.h>
#include <js/Wrapper.h>

namespace {

using scripttest::ScriptDocument;

// All rows share one document, so the order matters: a length row counts what the rows above it
// left behind.
TEST(StorageObject, ScriptsReadAndWriteTheAreasItems)
{
    // Declared before the document, so it is destroyed after it.
    wstest::ScratchInitialDir dir;
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    struct Row {
        const char* source;
        const char* result;
    };
    // Items go in as k, b, 7 but are listed as 7,b,k. key(3) is past the end and gives null, which
    // join() writes as nothing, hence the trailing comma in "7,b,k,". The for-in row keeps three
    // names because such a loop also visits enumerable names inherited from the prototype.
    const Row rows[] = {
        {"String(localStorage)", "[object Storage]"},
        {"localStorage.length", "0"},
        {"localStorage.k = 'v'; localStorage.getItem('k')", "v"},
        {"localStorage.setItem('b', 2); localStorage['b'] + typeof localStorage.b", "2string"},
        {"localStorage[7] = 'seven'; localStorage.getItem('7')", "seven"},
        {"localStorage.length", "3"},
        {"[localStorage.key(0), localStorage.key(1), localStorage.key(2), localStorage.key(3)].join()", "7,b,k,"},
        {"var names = []; for (var n in localStorage) names.push(n); names.slice(0, 3).join()", "7,b,k"},
        {"Object.keys(localStorage).join()", "7,b,k"},
        {"localStorage.absent === undefined && localStorage.getItem('absent') === null", "true"},
        {"typeof localStorage.getItem + typeof localStorage.length", "functionnumber"},
        {"delete localStorage.k; localStorage.getItem('k') === null && localStorage.length", "2"},
        {"localStorage.removeItem('absent'); localStorage.length", "2"},
        {"try { localStorage.setItem('only one'); 'no' } catch (e) { e.code }", "22"},
        {"sessionStorage.s = 'x'; sessionStorage.length + ' ' + localStorage.getItem('s')", "1 null"},
        {"localStorage.clear(); localStorage.length", "0"},
        {"localStorage === localStorage", "true"},
        {"try { new Storage(); 'made' } catch (e) { e.code }", "9"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(d.eval(r.source), r.result) << r.source;
    // The C++ store holds what the scripts wrote.
    svg::WebStore* store = d.doc()->getWebStore(svg::WEBSTORAGE_SESSION);
    // Fatal, because the pointer is dereferenced below. The item s is still there since the
    // clear() row emptied localStorage only.
    ASSERT_NE(store, nullptr);
    std::string v;
    std::chrono::microseconds ts{0};
    EXPECT_TRUE(store->get("s", v, ts));
    EXPECT_EQ(v, "x");
}

TEST(StorageObject, AValuePastTheQuotaThrowsAndChangesNothing)
{
    wstest::ScratchInitialDir dir;
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // Nine Mi characters go through the method and then through the property. Each attempt must
    // throw to add its code, so a silent failure would shorten "22,22", and the last read shows
    // the earlier value survived.
    EXPECT_EQ(d.eval("sessionStorage.k = 'small'; var big = 'x'.repeat(9 * 1024 * 1024);"
                     "var codes = [];"
                     "try { sessionStorage.setItem('k', big) } catch (e) { codes.push(e.code) }"
                     "try { sessionStorage.k = big } catch (e) { codes.push(e.code) }"
                     "codes.join() + ' ' + sessionStorage.k"),
              "22,22 small");
}

TEST(StorageObject, AClosedDocumentsStorageReadsAsEmpty)
{
    wstest::ScratchInitialDir dir;
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    // The length of 1 proves the item existed, so the undefined read after the close is due to the
    // close.
    ASSERT_EQ(d.eval("localStorage.k = 'v'; kept = localStorage; kept.length"), "1");
    JSContext* cx = d.cx();
    // Rooted beyond the inner block, so the object stays alive and its pointer stays current if a
    // collection moves it.
    JS::PersistentRootedObject held(cx);
    {
        JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
        JSAutoRealm inDocument(cx, global);
        JS::RootedValue kept(cx);
        ASSERT_TRUE(JS_GetProperty(cx, global, "kept", &kept));
        ASSERT_TRUE(kept.isObject());
        // Any cross-compartment wrapper is stripped here, because JSAutoRealm below must be given
        // the real object.
        held = js::UncheckedUnwrap(&kept.toObject());
    }
    d.doc()->close();
    JS::RootedObject object(cx, held);
    JSAutoRealm realm(cx, object);
    JS::RootedValue r(cx);
    ASSERT_TRUE(JS_GetProperty(cx, object, "k", &r));
    // A missing item is undefined as a property but null from getItem, the same as for an absent
    // key in an open document.
    EXPECT_TRUE(r.isUndefined());
    JS::RootedValue f(cx);
    ASSERT_TRUE(JS_GetProperty(cx, object, "getItem", &f));
    JS::RootedValueArray<1> args(cx);
    args[0].setString(JS_NewStringCopyZ(cx, "k"));
    ASSERT_TRUE(JS_CallFunctionValue(cx, object, f, args, &r));
    EXPECT_TRUE(r.isNull());
}

} // namespace
