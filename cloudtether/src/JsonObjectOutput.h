// JsonObjectOutput: builds one JSON object member by member over json-glib's builder; never throws,
// a refused step sets a sticky failure flag and a failed or unfinished writer yields no text.
// Not copyable; one thread at a time.
#pragma once

#include "modeset/JsonObjectInput.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class JsonObjectOutput {
public:
    // Opens the root object.
    JsonObjectOutput();
    ~JsonObjectOutput();
    JsonObjectOutput(const JsonObjectOutput&) = delete;
    JsonObjectOutput& operator=(const JsonObjectOutput&) = delete;

    void addProperty(const char* name, const char* text); // null text: JSON null
    void addProperty(const char* name, const std::string& text) { addProperty(name, text.c_str()); }
    void addProperty(const char* name, bool value);
    void addProperty(const char* name, int64_t value);
    void addProperty(const char* name, int value) { addProperty(name, static_cast<int64_t>(value)); }
    // Standard base64 with padding; null bytes: JSON null.
    void addProperty(const char* name, const void* bytes, size_t length);
    void addObjectProperty(const char* name);
    void finishObjectProperty();
    void addArrayProperty(const char* name);
    void finishArrayProperty();

    void setMemberName(const char* name);
    void addValue(const char* text);
    void addValue(int64_t value);
    void addValue(bool value);
    void addValue(const void* bytes, size_t length);
    // Takes over the node's reference; node is left empty.
    void addValue(JsonNodePtr& node);
    void addObjectArrayElement();
    void finishObjectArrayElement();

    // Closes the root object once; later calls do nothing.
    void finish();
    bool failed() const { return m_failed; }
    bool finished() const { return m_finished; }

    // Null when failed, unfinished or rootless; the caller unrefs it.
    JsonGenerator* createGenerator() const;
    // g_malloc'ed text and its length (the caller g_free's it); null and 0 without a generator.
    char* toString(size_t* length = nullptr) const;
    operator std::string() const;
    // Replaces the file; without a generator stores "bad JsonObjectOutput state" in error.
    bool save(const std::string& path, std::string* error = nullptr) const;

    // Indented output (json-glib's default indentation) while set; one compact line when cleared.
    bool pretty = true;

private:
    void check(JsonBuilder* result);

    JsonBuilder* m_builder = nullptr;
    bool m_failed = false;
    bool m_finished = false;
};

// The text; with pretty set, a newline follows and the stream is flushed.
std::ostream& operator<<(std::ostream& out, const JsonObjectOutput& json);
