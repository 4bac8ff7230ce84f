// The table form of the script tests: rows of a script and the text its value converts to,
// evaluated in order in one document (later rows see what earlier ones defined).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

namespace scripttest {

struct ScriptRow {
    const char* script;
    const char* result;
};

// `Document` is any test document with eval(text) giving the value's text.
template <class Document> void expectScriptRows(Document& d, std::initializer_list<ScriptRow> rows)
{
    for (const ScriptRow& row : rows)
        EXPECT_EQ(d.eval(row.script), row.result) << row.script;
}

} // namespace scripttest
