// The engine side of svg::Debugger, as a script in the Debugger's own compartment: script
// numbering, breakpoints, break requests, stepping, and the inspection records (each an array
// [type, name, value, className, object handle, holder handle, number]; a number's value is
// printed by the caller). Values of the stopped script are Debugger.Object and
// Debugger.Environment objects, kept in the stop's stash by handle until the resume.
#include "device/svglib/script/internal/Debugger.h"

namespace svg {

extern const char kDebuggerHelper[];
const char kDebuggerHelper[] = R"JS((function (dbg, stopNative, tableText, base) {
"use strict";
var table = JSON.parse(tableText);
var members = table.members, arrayLike = new Set(table.arrayLike);
// Script numbers start at `base`, which differs between the helpers of one process, so that a
// number never names the script of another runtime root.
var ids = new Map(), scripts = new Map(), children = new Map(), nextId = base + 1;
var stash = [null];
var hooked = [];
var stopFrame = null, stopValue = undefined;
var lastThrow = null, lastThrowFrame = null;
var trap = { hit: function (frame) { return stopNative(0, frame); } };

function idOf(s) {
  var i = ids.get(s);
  if (i === undefined) { i = nextId++; ids.set(s, i); scripts.set(i, s); }
  return i;
}
function hook(frame, step, pop) {
  try {
    if (step) frame.onStep = step;
    if (pop) frame.onPop = pop;
    hooked.push(frame);
  } catch (e) {}
}
function unhookAll() {
  for (var f of hooked) {
    try { if (f.onStack) { f.onStep = undefined; f.onPop = undefined; } } catch (e) {}
  }
  hooked = [];
  dbg.onEnterFrame = undefined;
}
function put(x) { stash.push(x); return stash.length - 1; }
function completion(c) { return c && "return" in c ? c.return : undefined; }
function get(h, name) {
  try { return completion(h.getProperty(name)); } catch (e) { return undefined; }
}
// A Debugger.Object's string conversion in its own global (null when it fails).
function text(d) {
  try {
    var f = completion(d.getProperty("toString"));
    var c = isDO(f) ? f.call(d) : null;
    return c && typeof c.return === "string" ? c.return : null;
  } catch (e) { return null; }
}
function isDO(v) { return v instanceof Debugger.Object; }
function isEnv(v) { return v instanceof Debugger.Environment; }
// What an environment variable read gives for a binding the engine optimised away.
function plain(v) { return (v !== null && typeof v === "object" && !isDO(v)) ? undefined : v; }
function escape(s) {
  var out = "";
  for (var i = 0; i < s.length; i++) {
    var c = s.charCodeAt(i);
    if (c === 10) out += "\\n";
    else if (c === 13) out += "\\r";
    else if (c < 32) out += "\\x" + (c < 16 ? "0" : "") + c.toString(16);
    else out += s[i];
  }
  return out;
}
function rec(type, name, value, className, obj, holder, num) {
  return [type, name, value, className || "", obj || 0, holder || 0, num === undefined ? 0 : num];
}
var elementClasses = new Set(["Element", "SVGElement", "SVGSVGElement"]);
var exceptionClasses = new Set(["DOMException", "GlobalException", "SVGException"]);
var wrapperClasses = new Set(["Boolean", "Number", "String", "Date"]);
function render(name, v) {
  v = plain(v);
  if (isDO(v)) {
    if (v.callable) {
      if (!v.script) return null;
      var h = put(v);
      return rec("function", name, (v.name || "function") + "()", "", h, h);
    }
    var cls = v.class, detail = null, wrapper = false;
    if (elementClasses.has(cls)) {
      var ln = get(v, "localName");
      if (typeof ln === "string" && ln) detail = "<" + ln + ">";
    } else if (cls === "CharacterData") {
      var t = get(v, "data");
      if (typeof t === "string") detail = '"' + escape(t) + '"';
    } else if (exceptionClasses.has(cls)) {
      detail = text(v);
    } else if (wrapperClasses.has(cls)) {
      var s = text(v);
      if (s !== null) detail = cls === "String" ? '"' + s + '"' : s;
      wrapper = true;
    }
    var value = "[" + (cls || "native") + "]" + (detail !== null ? " " + detail : "");
    if (wrapper) return rec("object", name, value);
    var o = put(v);
    return rec("object", name, value, "", o, o);
  }
  if (v === undefined) return rec("undefined", name, "undefined");
  if (v === null) return rec("object", name, "null");
  switch (typeof v) {
    case "string": return rec("string", name, '"' + v + '"');
    case "number": return rec("number", name, "", "", 0, 0, v);
    case "boolean": return rec("boolean", name, v ? "true" : "false");
  }
  return rec("", name, "???");
}
// The debug class of a scope: "Call", "Block", "With", or the class of a global's object; the
// global lexical scope (let and const of the documents' scripts) counts as part of the global.
function scopeClass(e) {
  if (!isEnv(e)) return isDO(e) ? e.class : "";
  if (e.type === "with") return "With";
  if (e.type === "declarative") {
    if (e.callee) return "Call";
    if (e.parent && e.parent.type === "object") return e.parent.object ? e.parent.object.class : "";
    return "Block";
  }
  return e.object ? e.object.class : "";
}
function scopeLike(c) { return c === "Call" || c === "Block" || c === "With"; }
function scopeRecord(e, frame) {
  var cls = scopeClass(e), obj;
  if (!frame && !scopeLike(cls)) {
    var target = isEnv(e) ? (e.object || null) : e;
    obj = target ? render("[Outer scope]", target) : null;
  } else {
    var h = put(e);
    obj = rec("closure", "[Outer scope]", "", "", h, h);
  }
  var name = "", url = "", base = 0;
  if (frame) {
    var s = frame.script;
    if (s && s.url) { url = s.url; base = s.startLine; }
    if (frame.type === "call") name = (frame.callee && frame.callee.name) || "function";
  }
  return [obj, name, url, base];
}
// Where a function's closing brace is (its return to the caller): [line, column].
var closings = new WeakMap();
function closing(s) {
  var at = closings.get(s);
  if (at) return at;
  at = [-1, -1];
  try {
    var text = s.source.text, end = s.sourceStart + s.sourceLength - 1;
    if (text[end] === "}") {
      var line = s.source.startLine || 1, column = 0;
      for (var i = 0; i < end; i++) {
        if (text.charCodeAt(i) === 10) { line++; column = 0; } else column++;
      }
      at = [line, column];
    }
  } catch (e) {}
  closings.set(s, at);
  return at;
}
function frameLine(f) {
  var s = f.script;
  if (!s || !s.url) return 0;
  try { return s.getOffsetLocation(f.offset).lineNumber; } catch (e) { return 0; }
}

var H = {};
// A new script and its nested functions: [id, url, firstLine, endLine, ...].
H.scripts = function (top) {
  var out = [], kids = [];
  (function walk(s) {
    var i = idOf(s);
    kids.push(i);
    out.push(i, s.url || "", s.startLine, s.startLine + s.lineCount);
    for (var c of s.getChildScripts()) walk(c);
  })(top);
  children.set(idOf(top), kids);
  return out;
};
// A destroyed script: the numbers of it and its nested functions.
H.forget = function (top) {
  var i = ids.get(top);
  if (i === undefined) return [];
  var kids = children.get(i) || [i];
  children.delete(i);
  for (var k of kids) { var s = scripts.get(k); scripts.delete(k); if (s) ids.delete(s); }
  return kids;
};
// The first instruction of `line` in a script, -1 when the line holds none of its own.
H.offsetOf = function (i, line) {
  var s = scripts.get(i);
  if (!s) return -1;
  var offsets = s.getLineOffsets(line);
  return offsets.length ? Math.min.apply(null, offsets) : -1;
};
H.owns = function (i) { return scripts.has(i); };
H.setTrap = function (i, offset) {
  var s = scripts.get(i);
  if (!s) return false;
  try { s.setBreakpoint(offset, trap); return true; } catch (e) { return false; }
};
H.clearTrap = function (i, offset) {
  var s = scripts.get(i);
  if (s) try { s.clearBreakpoint(trap, offset); } catch (e) {}
};
H.unhook = unhookAll;
// A break request: the newest frame stops at its next instruction, or (trapping off) returns.
H.breakNewest = function (abandon) {
  var f = dbg.getNewestFrame();
  if (!f) return false;
  hook(f, abandon ? function () { return stopNative(3, this); }
                  : function () { return stopNative(1, this); }, null);
  return true;
};
// A throw seen by the unwind hook: false for the same exception leaving the caller of the
// frame it was last seen in (the hook runs once per frame it unwinds).
H.thrown = function (frame) {
  var value = globalThis.__qovThrown;
  var again = lastThrowFrame !== null && value === lastThrow && lastThrowFrame.older === frame;
  lastThrow = value;
  lastThrowFrame = frame;
  return !again;
};
// The stop: [script number, offset, line, url].
H.begin = function (frame, exception) {
  unhookAll();
  stopFrame = frame;
  stopValue = exception ? lastThrow : undefined;
  stash = [null];
  var s = frame.script;
  return [s ? idOf(s) : 0, frame.offset, frameLine(frame), (s && s.url) || ""];
};
// After the resume: 2 step into, 3 step over, 4 step out; the step's script and line.
H.arm = function (mode) {
  var f = stopFrame;
  stopFrame = null;
  stopValue = undefined;
  stash = [null];
  if (!f || !f.onStack || !f.script) return [0, 0];
  var script = f.script, line = frameLine(f);
  if ((mode === 2 || mode === 3) && line !== 0) {
    var step = function () {
      var loc = this.script.getOffsetLocation(this.offset);
      if (this.script === script && loc.lineNumber === line) return undefined;
      // In the stepping script a line begins at an entry point; any other script stops at once.
      if (this.script === script && loc.isEntryPoint === false) return undefined;
      // A function's return at its closing brace is no line of its own: the step goes on
      // into the caller.
      if (this.type === "call") {
        var at = closing(this.script);
        if (loc.lineNumber === at[0] && loc.columnNumber === at[1]) return undefined;
      }
      return stopNative(2, this);
    };
    var pop = function () { var o = this.older; if (o) hook(o, step, pop); };
    hook(f, step, pop);
    if (mode === 2) dbg.onEnterFrame = function (nf) { hook(nf, step, pop); };
    return [idOf(script), line];
  }
  if (mode === 4) {
    hook(f, null, function () {
      var o = this.older;
      if (o) hook(o, function () { return stopNative(2, this); }, null);
    });
  }
  return [0, 0];
};
H.exceptionText = function () {
  var v = plain(stopValue);
  if (isDO(v)) return text(v);
  return String(v);
};
H.stack = function () {
  var out = [];
  for (var f = stopFrame; f; f = f.older) {
    var s = f.script, name = "script";
    if (f.type === "call") name = (f.callee && f.callee.name) || "function";
    var th;
    try { th = f.this; } catch (e) { th = undefined; }
    var thisRec = isDO(th) ? render("this", th) : null;
    out.push([name, (s && s.url) || "", frameLine(f), thisRec, scopeRecord(f.environment, f)]);
  }
  return out;
};
H.parentScope = function (h) {
  var e = stash[h];
  if (!isEnv(e)) return null;
  for (e = e.parent; e; e = e.parent) {
    var c = scopeClass(e);
    if (scopeLike(c)) return scopeRecord(e, null);
    if (!c || c === "ECMAScript" || c === "SVGGlobal") return null;
  }
  return null;
};
H.lookupVariable = function (h, name) {
  var e = stash[h];
  if (isEnv(e)) {
    var found = null;
    try { found = e.find(name); } catch (x) {}
    if (!found) return null;
    var v;
    try { v = found.getVariable(name); } catch (x) { return null; }
    return render(name, v);
  }
  if (isDO(e)) return H.lookupProperty(h, name);
  return null;
};
function hasProperty(d, name) {
  for (var o = d; o; o = o.proto) {
    try { if (o.getOwnPropertyDescriptor(name) !== undefined) return true; } catch (x) { return false; }
  }
  return false;
}
H.lookupProperty = function (h, name) {
  var o = stash[h];
  if (isEnv(o)) return H.lookupVariable(h, name);
  if (!isDO(o) || !hasProperty(o, name)) return null;
  return render(name, get(o, name));
};
var skipped = new Set(["constructor", "__count__", "__parent__", "__proto__"]);
function isIndex(n) { return /^(0|[1-9][0-9]*)$/.test(n); }
H.properties = function (oh, hh, className) {
  var O = stash[oh], Hd = stash[hh], out = [], listed = new Set();
  if (!O) return out;
  var C = className;
  if (!C) { var dc = scopeClass(O); if (members[dc]) C = dc; }
  if (C) {
    var list = members[C];
    if (!list || !list.length) return out;
    var generic = false;
    for (var m of list) {
      if (m === "...") { generic = true; continue; }
      if (m.length > 2 && m[0] === "[" && m[m.length - 1] === "]") {
        out.push(rec("object", m, "", m.slice(1, -1), oh, hh));
        continue;
      }
      listed.add(m);
      var r = render(m, isEnv(Hd) ? undefined : get(Hd, m));
      if (r) out.push(r);
    }
    if (!generic) return out;
  }
  var L = O;
  for (;;) {
    var N = scopeClass(L), level = scopeLike(N) || N === "RegExp";
    var env = isEnv(L);
    var proto = env ? null : L.proto;
    var names = null, added = 0;
    try { names = env ? L.names() : L.getOwnPropertyNames(); } catch (x) { names = null; }
    var isArray = !env && N === "Array", byIndex = !env && arrayLike.has(N);
    if (names) {
      for (var n of names) {
        if (skipped.has(n) || listed.has(n)) continue;
        if ((isArray && n === "length") || (byIndex && isIndex(n))) continue;
        var v;
        if (env) { try { v = L.getVariable(n); } catch (x) { v = undefined; } }
        else if (level) { var d = L.getOwnPropertyDescriptor(n); v = d ? d.value : undefined; }
        else v = get(Hd, n);
        var r2 = render(n, v);
        if (r2) { out.push(r2); ++added; }
      }
    }
    if (byIndex || (isArray && !names)) {
      var len = get(L, "length");
      for (var i = 0; typeof len === "number" && i < len; i++) {
        var ev = get(L, String(i));
        if (ev === undefined) continue;
        var r3 = render(String(i), ev);
        if (r3) out.push(r3);
      }
    }
    if (isArray) {
      var al = get(L, "length");
      out.unshift(rec("number", "length", "", "", 0, 0, typeof al === "number" ? al : 0));
      return out;
    }
    if (N === "SVGGlobal") return out;
    if (!added) {
      if (!proto) return out;
      L = proto;
      continue;
    }
    if (proto && !level && proto.class !== "Object" && proto.class !== "Array") {
      var pr = render("__proto__", proto);
      if (pr && proto.class) {
        pr[1] = "[" + proto.class + "]";
        pr[2] = "";
        pr[5] = hh;
        out.unshift(pr);
      }
    }
    return out;
  }
};
return H;
}))JS";

} // namespace svg
