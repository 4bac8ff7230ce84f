#include "cloudtether/src/JsonObjectOutput.h"

#include <ostream>

JsonObjectOutput::JsonObjectOutput() : m_builder(json_builder_new()) { check(json_builder_begin_object(m_builder)); }

JsonObjectOutput::~JsonObjectOutput() { g_object_unref(m_builder); }

void JsonObjectOutput::check(JsonBuilder* result)
{
    if (!result)
        m_failed = true;
}

void JsonObjectOutput::setMemberName(const char* name) { check(json_builder_set_member_name(m_builder, name)); }

void JsonObjectOutput::addValue(const char* text)
{
    check(text ? json_builder_add_string_value(m_builder, text) : json_builder_add_null_value(m_builder));
}

void JsonObjectOutput::addValue(int64_t value) { check(json_builder_add_int_value(m_builder, value)); }

void JsonObjectOutput::addValue(bool value) { check(json_builder_add_boolean_value(m_builder, value)); }

void JsonObjectOutput::addValue(const void* bytes, size_t length)
{
    if (!bytes) {
        check(json_builder_add_null_value(m_builder));
        return;
    }
    gchar* text = g_base64_encode(static_cast<const guchar*>(bytes), length);
    check(json_builder_add_string_value(m_builder, text));
    g_free(text);
}

void JsonObjectOutput::addValue(JsonNodePtr& node)
{
    // The builder takes over the reference it is given.
    check(json_builder_add_value(m_builder, node.release()));
}

void JsonObjectOutput::addProperty(const char* name, const char* text)
{
    setMemberName(name);
    addValue(text);
}

void JsonObjectOutput::addProperty(const char* name, bool value)
{
    setMemberName(name);
    addValue(value);
}

void JsonObjectOutput::addProperty(const char* name, int64_t value)
{
    setMemberName(name);
    addValue(value);
}

void JsonObjectOutput::addProperty(const char* name, const void* bytes, size_t length)
{
    setMemberName(name);
    addValue(bytes, length);
}

void JsonObjectOutput::addObjectProperty(const char* name)
{
    setMemberName(name);
    check(json_builder_begin_object(m_builder));
}

void JsonObjectOutput::finishObjectProperty() { check(json_builder_end_object(m_builder)); }

void JsonObjectOutput::addArrayProperty(const char* name)
{
    setMemberName(name);
    check(json_builder_begin_array(m_builder));
}

void JsonObjectOutput::finishArrayProperty() { check(json_builder_end_array(m_builder)); }

void JsonObjectOutput::addObjectArrayElement() { check(json_builder_begin_object(m_builder)); }

void JsonObjectOutput::finishObjectArrayElement() { check(json_builder_end_object(m_builder)); }

void JsonObjectOutput::finish()
{
    if (m_finished)
        return;
    check(json_builder_end_object(m_builder));
    m_finished = true;
}

JsonGenerator* JsonObjectOutput::createGenerator() const
{
    if (m_failed || !m_finished)
        return nullptr;
    JsonNode* root = json_builder_get_root(m_builder);
    if (!root)
        return nullptr;
    JsonGenerator* gen = json_generator_new();
    json_generator_set_root(gen, root);
    json_node_unref(root);
    json_generator_set_pretty(gen, pretty);
    return gen;
}

char* JsonObjectOutput::toString(size_t* length) const
{
    JsonGenerator* gen = createGenerator();
    if (!gen) {
        if (length)
            *length = 0;
        return nullptr;
    }
    gsize n = 0;
    char* text = json_generator_to_data(gen, &n);
    g_object_unref(gen);
    if (length)
        *length = n;
    return text;
}

JsonObjectOutput::operator std::string() const
{
    size_t n = 0;
    char* text = toString(&n);
    std::string out = text ? std::string(text, n) : std::string();
    g_free(text);
    return out;
}

bool JsonObjectOutput::save(const std::string& path, std::string* error) const
{
    JsonGenerator* gen = createGenerator();
    if (!gen) {
        if (error)
            *error = "bad JsonObjectOutput state";
        return false;
    }
    GError* err = nullptr;
    bool ok = json_generator_to_file(gen, path.c_str(), &err);
    g_object_unref(gen);
    if (!ok) {
        if (error)
            *error = err ? err->message : "unknown error";
        g_clear_error(&err);
    }
    return ok;
}

std::ostream& operator<<(std::ostream& out, const JsonObjectOutput& json)
{
    out << static_cast<std::string>(json);
    if (json.pretty)
        out << '\n' << std::flush;
    return out;
}
