#include "device/svglib/web/chromium/internal/PageAutomation.h"

namespace svg::chromium {

// The action manager. `call` code gets a copy of the context without the login: only the
// player's own "set" and "input" actions may place it into a page.
const char* const kActionManagerScript = R"JS(
var started = Date.now();
function replaceVars(ctx, text) {
  if (typeof text !== 'string') return text;
  return text.replace(/\$\{(\w+)\}/g, function(whole, name) {
    return ctx && Object.prototype.hasOwnProperty.call(ctx, name) ? String(ctx[name]) : whole;
  });
}
function callContext(ctx) {
  var out = {};
  if (ctx) for (var k in ctx) if (k !== 'username' && k !== 'password') out[k] = ctx[k];
  return out;
}
function runAction(ctx, a) {
  var type = a.action;
  if (type === 'call') {
    try {
      (new Function('ctx', a.code))(callContext(ctx));
      console.debug("Done action '" + type + "'");
      return true;
    } catch (e) {
      console.debug("action '" + type + "' failed: " + e);
      return false;
    }
  }
  var sel = a.targetSelector, t = null;
  try { t = document.querySelector(sel); } catch (e) { t = null; }
  if (!t) { console.debug('action skipped, no target found for: ' + sel); return false; }
  try {
    switch (type) {
    case 'click': t.click(); break;
    case 'focus': t.focus(); break;
    case 'keydown': case 'keyup': case 'keypress': t.dispatchEvent(new KeyboardEvent(type, a)); break;
    case 'input': {
      var init = Object.assign({}, a);
      init.data = replaceVars(ctx, a.data);
      t.dispatchEvent(new InputEvent('input', init));
      break;
    }
    case 'dblclick': case 'mousedown': case 'mouseup': t.dispatchEvent(new MouseEvent(type, a)); break;
    case 'wheel': t.dispatchEvent(new WheelEvent('wheel', a)); break;
    case 'touch': t.dispatchEvent(new TouchEvent('touch', a)); break;
    case 'set':
      if ('value' in a) t.value = replaceVars(ctx, a.value);
      else if ('text' in a) t.textContent = replaceVars(ctx, a.text);
      else if ('html' in a) t.innerHTML = replaceVars(ctx, a.html);
      else if ('attr' in a && 'to' in a) {
        if (a.to === null) t.removeAttribute(a.attr); else t.setAttribute(a.attr, replaceVars(ctx, a.to));
      }
      break;
    case 'hide': t.style.display = 'none'; break;
    case 'style':
      for (var k in a)
        if (Object.prototype.hasOwnProperty.call(a, k) && k !== 'action' && k !== 'target' && k !== 'description')
          t.style[k] = a[k];
      break;
    case 'scrollTo': t.scrollIntoView(); break;
    case 'zoomIn': {
      t.style.transform = '';
      var r = t.getBoundingClientRect();
      var left = r.left + window.scrollX, right = r.right + window.scrollX;
      var top = r.top + window.scrollY, bottom = r.bottom + window.scrollY;
      var w = window.innerWidth, h = window.innerHeight;
      var zx = w / (right - left), zy = h / (bottom - top), z = Math.min(zx, zy);
      var tx = w * (1 - z / zx) / 2 - left * z, ty = h * (1 - z / zy) / 2 - top * z;
      window.scrollTo(0, 0);
      document.body.style.transform = 'matrix( ' + z + ', 0, 0, ' + z + ', ' + tx + ', ' + ty + ')';
      document.body.style.transformOrigin = '0 0';
      break;
    }
    default:
      console.warn('action skipped, unknown action type: ' + type);
      return false;
    }
  } catch (e) {
    console.debug("action '" + type + "' failed on " + sel + ': ' + e);
    return false;
  }
  console.debug("Done action '" + type + "' on: " + sel);
  return true;
}
function checkTrigger(a) {
  if (a.triggerSelector) {
    try { if (document.querySelector(a.triggerSelector)) return true; } catch (e) {}
  }
  return typeof a.timeout === 'number' && Date.now() - started >= a.timeout;
}
function runLater(ctx, later) {
  for (var j = 0; j < later.length;) {
    if (checkTrigger(later[j])) { var a = later.splice(j, 1)[0]; runAction(ctx, a); } else ++j;
  }
  if (later.length > 0) setTimeout(function() { runLater(ctx, later); }, 500);
}
function runActions(ctx, onload, later, i) {
  i = i || 0;
  if (onload.length === 0) { runLater(ctx, later); return; }
  runAction(ctx, onload[i]);
  if (i + 1 < onload.length) {
    var d = onload[i + 1].delay;
    setTimeout(function() { runActions(ctx, onload, later, i + 1); }, typeof d === 'number' ? d : 0);
  } else if (later.length > 0) {
    setTimeout(function() { runLater(ctx, later); }, 0);
  }
}
)JS";

const char* const kPasswordManagerScript = R"JS(
function typeOf(e) {
  return e.hasAttribute('type') ? e.getAttribute('type').toLowerCase() : e.type;
}
function isUsernameFieldType(e) {
  if (!e || e.tagName !== 'INPUT' || !e.isConnected) return false;
  if (['text', 'email', 'url', 'tel', 'number'].indexOf(typeOf(e)) < 0) return false;
  var ac = (e.getAttribute('autocomplete') || '').trim().toLowerCase();
  return ['username', 'email', 'tel', 'tel-national', 'off', 'on', ''].indexOf(ac) >= 0;
}
function isSubmitFieldType(e) {
  if (!e || !e.isConnected || (e.tagName !== 'INPUT' && e.tagName !== 'BUTTON')) return false;
  return typeOf(e) === 'submit';
}
function matchesSel(e, sel) {
  if (!sel) return false;
  try { return e.matches(sel); } catch (x) { return false; }
}
function queryIn(root, sel) {
  try { return root.querySelector(sel); } catch (x) { return null; }
}
function queryInput(root, sel) {
  var e = queryIn(root, sel);
  return e && e.tagName === 'INPUT' ? e : null;
}
function formGroup(f) {
  return { elements: Array.prototype.slice.call(f.elements), action: f.action,
           autocomplete: f.autocomplete, ownerDocument: f.ownerDocument };
}
function groupOf(field) {
  if (field.form) return formGroup(field.form);
  var doc = field.ownerDocument;
  var els = Array.prototype.filter.call(doc.querySelectorAll('input, select'), function(e) { return !e.form; });
  return { elements: els, action: doc.baseURI, autocomplete: 'on', ownerDocument: doc };
}
function getFormFields(form, recipe) {
  var r = recipe || {};
  var g = form ? formGroup(form) : null;
  var pw = null, user = null, submit = null;
  if (r.passwordSelector) {
    pw = (form && queryInput(form, r.passwordSelector)) || queryInput(document, r.passwordSelector);
    if (pw) g = groupOf(pw);
  }
  if (r.usernameSelector) user = queryInput(document, r.usernameSelector);
  if (r.submitSelector) submit = queryIn(document, r.submitSelector);
  if (!pw) {
    if (g) {
      var all = g.elements.filter(function(e) {
        return e.tagName === 'INPUT' && e.type === 'password' && e.isConnected && !matchesSel(e, r.notPasswordSelector);
      });
      if (all.length === 1) pw = all[0];
    } else {
      pw = document.querySelector('input[type="password"]');
      if (pw) g = groupOf(pw);
    }
  }
  if (!pw) return null;
  var at = g.elements.indexOf(pw), i;
  if (!user)
    for (i = at - 1; i >= 0; --i)
      if (isUsernameFieldType(g.elements[i]) && !matchesSel(g.elements[i], r.notUsernameSelector)) { user = g.elements[i]; break; }
  if (!submit)
    for (i = at + 1; i < g.elements.length; ++i)
      if (isSubmitFieldType(g.elements[i]) && !matchesSel(g.elements[i], r.notSubmitSelector)) { submit = g.elements[i]; break; }
  return { password: pw, username: user, submit: submit };
}
function autoFillPage(login, recipe) {
  recipe = recipe || null;
  var form = null;
  if (recipe && recipe.formSelector) {
    var f = queryIn(document, recipe.formSelector);
    if (f && f.tagName === 'FORM') form = f;
  }
  if (!form) {
    var p = document.querySelector('form input[type="password"]');
    if (p) form = p.form;
  }
  var fields = getFormFields(form, recipe);
  if (!fields || !fields.submit) return;
  if (fields.password.disabled || fields.password.readOnly || fields.submit.disabled) return;
  var tooLong = function(field, text) { return field && field.maxLength >= 0 && text.length > field.maxLength; };
  if (tooLong(fields.username, login.username) || tooLong(fields.password, login.password)) {
    console.warn('form not filled, none of the logins fit in the field');
    return;
  }
  if (fields.username && !fields.username.disabled && !fields.username.readOnly) fields.username.value = login.username;
  fields.password.value = login.password;
  fields.submit.click();
}
)JS";

namespace {

std::string quoted(const std::string& text)
{
    std::string out;
    JSON::escapeString(out, text.c_str());
    return out;
}

void appendActions(const std::vector<JSON::Ptr>& recipes, const char* key, std::string& out)
{
    for (const JSON::Ptr& r : recipes) {
        const JSON* list = r ? r->get(key) : nullptr;
        if (!list || list->type != JSON::TypeArray)
            continue;
        for (const JSON::Ptr& a : list->values()) {
            if (!a || a->type != JSON::TypeObject)
                continue;
            if (!out.empty())
                out += ", ";
            a->stringify(out, -1);
        }
    }
}

} // namespace

std::string actionManagerCall(const std::vector<JSON::Ptr>& recipes, const PageLogin& login)
{
    std::string onload, later;
    appendActions(recipes, "onload", onload);
    appendActions(recipes, "later", later);
    if (onload.empty() && later.empty())
        return std::string();
    std::string context = "null";
    if (login.present) {
        JSON::Ptr c = JSON::Object();
        c->setString("username", login.user);
        c->setString("password", login.password);
        context.clear();
        c->stringify(context, -1);
    }
    return std::string("(function() {") + kActionManagerScript + "runActions(" + context + ", [" + onload + "], [" +
           later + "]);\n" + "})();";
}

std::string passwordManagerCall(const std::vector<JSON::Ptr>& recipes, const PageLogin& login)
{
    if (!login.present)
        return std::string();
    static const char* const keys[] = {"notPasswordSelector", "passwordSelector", "notUsernameSelector",
                                       "usernameSelector",    "notSubmitSelector", "submitSelector",
                                       "formSelector"};
    std::string kept[7];
    for (const JSON::Ptr& r : recipes)
        for (size_t k = 0; k < 7; ++k)
            if (const JSON* v = r ? r->get(keys[k]) : nullptr)
                kept[k] = v->toString();
    std::string selectors;
    for (size_t k = 0; k < 7; ++k) {
        if (kept[k].empty())
            continue;
        selectors += selectors.empty() ? "{" : ",";
        selectors += quoted(keys[k]) + ":" + quoted(kept[k]);
    }
    if (!selectors.empty())
        selectors += "}";
    std::string call = std::string("(function() {") + kPasswordManagerScript + "autoFillPage({ username: " +
                       quoted(login.user) + ", password: " + quoted(login.password);
    call += selectors.empty() ? std::string("});\n") : "}, " + selectors + ");\n";
    return call + "})();";
}

} // namespace svg::chromium
