/*
 * Walks a JSON document with a json-glib reader and copies members and elements out into C++
 * types. The constructors here obtain a root node and end in init(), which creates the reader and
 * the first context. Beside the reader's own position, parallel stacks keep the member names,
 * array length, path and node of each opened level. The open and close calls move the reader and
 * the stacks together, while enter and leave move only the reader, for the length of a single
 * read. Failures are returned as false or an empty result, and only the first error message is
 * kept.
 */
#include "modeset/JsonObjectInput.h"

#include "modeset/internal/JsonGlib.h"

#include <cstring>

namespace {

// The library's table, on paths that hold a reader, a parser or a node (so it was opened).
const modeset::JsonGlib& json()
{
    return *modeset::jsonGlib();
}

// A null node holds nothing, so the result of a failed lookup can be passed in directly.
bool holds(JsonNode* node, JsonNodeType type)
{
    return node && json().json_node_get_node_type(node) == type;
}

// GLib's decoder skips characters outside the alphabet and decodes whatever is left, so garbage
// would pass as data: accept only the alphabet, ASCII white space and trailing padding.
bool isBase64Text(const char* text)
{
    size_t digits = 0, padding = 0;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (g_ascii_isspace(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        // Once padding has begun only more padding or white space may follow: "QQ==QQ==" fails at
        // its third Q.
        if (padding || !(g_ascii_isalnum(c) || c == '+' || c == '/'))
            return false;
        ++digits;
    }
    if (padding > 2)
        return false;
    // "QUI=" has three digits and one pad, makes four and passes; "QUI" without the pad fails.
    // Empty text counts zero and passes.
    return (digits + padding) % 4 == 0;
}

bool decodeBase64(const char* text, std::vector<unsigned char>& bytes)
{
    if (!isBase64Text(text))
        return false;
    gsize len = 0;
    // Empty text is valid and yields no bytes: data stays null and len 0, so assign gets an empty
    // range and g_free ignores the null.
    guchar* data = *text ? g_base64_decode(text, &len) : nullptr;
    bytes.assign(data, data + len);
    g_free(data);
    return true;
}

// Strict on purpose of type: a number, a boolean or a JSON null is not taken as a string.
bool holdsString(JsonNode* node)
{
    return holds(node, JSON_NODE_VALUE) && json().json_node_get_value_type(node) == G_TYPE_STRING;
}

} // namespace

// Succeeds only when the text decodes to exactly length bytes; otherwise out is left untouched.
bool read_data_base64(const char* text, unsigned char* out, size_t length)
{
    std::vector<unsigned char> bytes;
    if (!text || !decodeBase64(text, bytes) || bytes.size() != length)
        return false;
    // An empty vector may return a null data(), which memcpy must not be given.
    if (length)
        memcpy(out, bytes.data(), length);
    return true;
}

void jsonNodeUnref(JsonNode* node)
{
    json().json_node_unref(node);
}

// Works on a sealed copy that this object owns, so the caller keeps its own reference to root. A
// null root is logged through GLib but records no error text; the object then behaves as one
// without a document.
JsonObjectInput::JsonObjectInput(JsonNode* root)
{
    if (!modeset::jsonGlib()) {
        addError(g_strdup(modeset::kNoJsonGlib));
        init(nullptr);
        return;
    }
    if (!root) {
        g_return_if_fail_warning(nullptr, "JsonObjectInput::JsonObjectInput(JsonNode*)", "!!jroot");
        init(nullptr);
        return;
    }
    JsonNode* copy = json().json_node_copy(root);
    json().json_node_seal(copy);
    init(copy);
}

JsonObjectInput::JsonObjectInput(const char* path)
{
    if (!modeset::jsonGlib()) {
        addError(g_strdup_printf("failed to parse JSON from file %s: %s", path, modeset::kNoJsonGlib));
        init(nullptr);
        return;
    }
    // An immutable parser seals the tree it builds, so the root can be shared by reference below
    // instead of being copied.
    JsonParser* parser = json().json_parser_new_immutable();
    GError* error = nullptr;
    JsonNode* root = nullptr;
    if (!json().json_parser_load_from_file(parser, path, &error)) {
        addError(g_strdup_printf("failed to parse JSON from file %s: %s", path, error ? error->message : "unknown"));
        g_clear_error(&error);
    } else if (!json().json_parser_get_root(parser)) {
        // An empty document parses without an error yet has no root, so it needs a message of its
        // own.
        addError(g_strdup_printf("JSON file %s is empty", path));
    } else {
        // The parser's own root, kept alive past the parser: a copy would share the children,
        // whose parent links still name the parser's freed root, and the reader walks them.
        root = json().json_node_ref(json().json_parser_get_root(parser));
    }
    // Must come after the root has been referenced, since the parser drops its own reference to
    // the tree here.
    g_object_unref(parser);
    init(root);
}

// length is handed to json-glib as it is, where -1 means that data ends at its zero byte. Parsing
// and ownership of the root follow the file constructor.
JsonObjectInput::JsonObjectInput(const char* data, long length)
{
    if (!modeset::jsonGlib()) {
        addError(g_strdup_printf("failed to parse JSON from data buffer: %s", modeset::kNoJsonGlib));
        init(nullptr);
        return;
    }
    JsonParser* parser = json().json_parser_new_immutable();
    GError* error = nullptr;
    JsonNode* root = nullptr;
    if (!json().json_parser_load_from_data(parser, data, length, &error)) {
        addError(g_strdup_printf("failed to parse JSON from data buffer: %s", error ? error->message : "unknown"));
        g_clear_error(&error);
    } else if (!json().json_parser_get_root(parser)) {
        addError(g_strdup("JSON data buffer is empty"));
    } else {
        root = json().json_node_ref(json().json_parser_get_root(parser));
    }
    g_object_unref(parser);
    init(root);
}

// Takes over one reference to root, which may be null. The context pushed here is the bottom one,
// so the checks can use back() on the stacks even when there is no document.
void JsonObjectInput::init(JsonNode* root)
{
    m_pRoot = root;
    // Without the library there is no reader: every check and read then fails as on no document.
    m_pReader = modeset::jsonGlib() ? json().json_reader_new(root) : nullptr;
    pushContext(root, "$");
}

JsonObjectInput::~JsonObjectInput()
{
    // The reader goes before the root it was reading. Its absence is reported only when the
    // library is present, because without the library init() never creates one.
    if (m_pReader)
        g_object_unref(m_pReader);
    else if (modeset::jsonGlib())
        g_return_if_fail_warning(nullptr, "JsonObjectInput::~JsonObjectInput()", "jreader");
    g_free(m_szError);
    if (m_pRoot)
        json().json_node_unref(m_pRoot);
}

// Takes ownership of message, which must come from GLib's allocator. The first message stays and
// later ones are freed at once, so a follow-up failure cannot hide the one that began it.
void JsonObjectInput::addError(char* message)
{
    if (!m_szError)
        m_szError = message;
    else
        g_free(message);
}

// Records what the checks need to know about node, so they need not move the reader. A node that
// is neither object nor array, or is null, gets no names and length 0. The node is only borrowed
// and lives as long as the tree under m_pRoot.
void JsonObjectInput::pushContext(JsonNode* node, const std::string& suffix)
{
    std::set<std::string> members;
    unsigned length = 0;
    if (holds(node, JSON_NODE_OBJECT)) {
        GList* names = json().json_object_get_members(json().json_node_get_object(node));
        for (GList* l = names; l; l = l->next)
            members.insert(static_cast<const char*>(l->data));
        // Frees the list cells only; the names still belong to the JSON object and were copied
        // into the set above.
        g_list_free(names);
    } else if (holds(node, JSON_NODE_ARRAY)) {
        length = json().json_array_get_length(json().json_node_get_array(node));
    }
    m_members.push_back(std::move(members));
    m_lengths.push_back(length);
    // Each path extends its parent's: "$", then "$['modes']", then "$['modes'][2]".
    m_paths.push_back(m_paths.empty() ? suffix : m_paths.back() + suffix);
    m_nodes.push_back(node);
}

void JsonObjectInput::popContext()
{
    m_members.pop_back();
    m_lengths.pop_back();
    m_paths.pop_back();
    m_nodes.pop_back();
}

void JsonObjectInput::expected(const char* what)
{
    JsonNode* node = current();
    const char* type = holds(node, JSON_NODE_VALUE) ? json().json_node_type_name(node) : "no node";
    addError(g_strdup_printf("expected %s in JSON but got %s", what, type));
}

bool JsonObjectInput::checkIsObject()
{
    return m_pReader && json().json_reader_is_object(m_pReader);
}

bool JsonObjectInput::checkIsArray()
{
    return m_pReader && json().json_reader_is_array(m_pReader);
}

// Looks in the names of the innermost open context, not at the reader's position, so between an
// enter and its leave it still answers for the parent. An absent member is an error only if
// required.
bool JsonObjectInput::checkHasMember(const char* name, bool required)
{
    if (m_members.back().count(name))
        return true;
    if (required)
        addError(g_strdup_printf("missing member '%s'", name));
    return false;
}

// With length 3, index 2 passes and 3 fails. A context that is not an array has length 0 and
// refuses every index.
bool JsonObjectInput::checkHasElement(unsigned index, bool required)
{
    if (index < m_lengths.back())
        return true;
    if (required)
        addError(g_strdup_printf("array element %u is out of bounds", index));
    return false;
}

// The reference points into the current context and dies when that context is closed. On anything
// but an object an error is recorded and the set is empty.
const std::set<std::string>& JsonObjectInput::getMembers()
{
    if (!checkIsObject())
        expected("object");
    return m_members.back();
}

unsigned JsonObjectInput::getArrayLength()
{
    if (!checkIsArray()) {
        expected("array");
        return 0;
    }
    return m_lengths.back();
}

// After true the caller owes exactly one leaveMember(); after false the reader stands where it did
// before. A missing optional member gives false without an error, so false alone does not mean the
// document is bad.
bool JsonObjectInput::enterMember(const char* name, bool required)
{
    if (!checkIsObject()) {
        expected("object");
        return false;
    }
    if (!checkHasMember(name, required))
        return false;
    if (!json().json_reader_read_member(m_pReader, name)) {
        const GError* e = json().json_reader_get_error(m_pReader);
        addError(g_strdup_printf("failed reading member '%s': %s", name, e ? e->message : "no error"));
        // The reader stays in its error state until the member is left, which would fail every
        // later read: leave it even though entering failed.
        leaveMember();
        return false;
    }
    return true;
}

// Keeps the same bargain as enterMember, with leaveElement() as the call owed after true.
bool JsonObjectInput::enterElement(unsigned index, bool required)
{
    if (!checkIsArray()) {
        expected("array");
        return false;
    }
    if (!checkHasElement(index, required))
        return false;
    if (!json().json_reader_read_element(m_pReader, index)) {
        const GError* e = json().json_reader_get_error(m_pReader);
        addError(g_strdup_printf("failed reading element %u: %s", index, e ? e->message : "no error"));
        leaveElement();
        return false;
    }
    return true;
}

void JsonObjectInput::leaveMember()
{
    json().json_reader_end_member(m_pReader);
}

void JsonObjectInput::leaveElement()
{
    json().json_reader_end_element(m_pReader);
}

// Makes the member the current context until closeMemberChild(). When it returns false nothing was
// opened, and closing would drop the parent's context instead.
bool JsonObjectInput::openMemberChild(const char* name, bool required)
{
    if (!enterMember(name, required))
        return false;
    // enterMember has moved only the reader, so current() is still the parent here and the child
    // is looked up in it before the push.
    pushContext(json().json_object_get_member(json().json_node_get_object(current()), name),
                "['" + std::string(name) + "']");
    return true;
}

// Undoes both halves of openMemberChild; leaving out either would put the reader and the stacks on
// different levels.
void JsonObjectInput::closeMemberChild()
{
    leaveMember();
    popContext();
}

// The element form of openMemberChild, to be paired with closeElementChild() only after true.
bool JsonObjectInput::openElementChild(unsigned index, bool required)
{
    if (!enterElement(index, required))
        return false;
    pushContext(json().json_array_get_element(json().json_node_get_array(current()), index),
                "[" + std::to_string(index) + "]");
    return true;
}

void JsonObjectInput::closeElementChild()
{
    leaveElement();
    popContext();
}

// Takes real strings only. On a wrong type out keeps its value, and the reader is moved back on
// both outcomes.
bool JsonObjectInput::readMember(const char* name, std::string* out, bool required)
{
    if (!enterMember(name, required))
        return false;
    JsonNode* child = json().json_object_get_member(json().json_node_get_object(current()), name);
    bool ok = holdsString(child);
    if (ok)
        *out = json().json_node_get_string(child);
    else
        addError(g_strdup_printf("member '%s' does not hold a string", name));
    leaveMember();
    return ok;
}

// Less strict than the string form: the test is for a plain value, not a boolean, and json-glib
// converts. A number, for instance, reads as true unless it is zero.
bool JsonObjectInput::readMember(const char* name, bool* out, bool required)
{
    if (!enterMember(name, required))
        return false;
    bool ok = json().json_reader_is_value(m_pReader);
    if (ok)
        *out = json().json_reader_get_boolean_value(m_pReader);
    else
        addError(g_strdup_printf("member '%s' does not hold a value", name));
    leaveMember();
    return ok;
}

// Reads as an integer when i is given, otherwise into d, which must then not be null. json-glib
// converts between number kinds, so 2.7 read as an integer gives 2; no range is checked here.
bool JsonObjectInput::readNumber(const char* name, bool required, gint64* i, double* d)
{
    if (!enterMember(name, required))
        return false;
    bool ok = json().json_reader_is_value(m_pReader);
    if (ok) {
        if (i)
            *i = json().json_reader_get_int_value(m_pReader);
        else
            *d = json().json_reader_get_double_value(m_pReader);
    } else {
        addError(g_strdup_printf("member '%s' does not hold a value", name));
    }
    leaveMember();
    return ok;
}

// Separates two failures. False means there was no string to decode, with any error already
// recorded. True with valid false means the string is not base64; no error is added for that, so
// the callers can word their own.
bool JsonObjectInput::readBase64(const char* name, bool required, std::vector<unsigned char>& bytes, bool& valid)
{
    // Set before the first return, so the caller never sees it undefined.
    valid = false;
    if (!enterMember(name, required))
        return false;
    JsonNode* child = json().json_object_get_member(json().json_node_get_object(current()), name);
    bool isString = holdsString(child);
    if (isString)
        valid = decodeBase64(json().json_node_get_string(child), bytes);
    else
        addError(g_strdup_printf("member '%s' does not hold a string", name));
    leaveMember();
    return isString;
}

// The decoded size must match exactly: for length 4, "AAAAAA==" fits, being eight characters less
// two pads. On failure out is not written.
bool JsonObjectInput::readMember(const char* name, unsigned char* out, size_t length, bool required)
{
    std::vector<unsigned char> bytes;
    bool valid;
    if (!readBase64(name, required, bytes, valid))
        return false;
    if (!valid || bytes.size() != length) {
        addError(g_strdup_printf("member '%s' is not valid base64 or has wrong length", name));
        return false;
    }
    if (length)
        memcpy(out, bytes.data(), length);
    return true;
}

// Accepts any decoded size, including none. out is replaced only on success.
bool JsonObjectInput::readMember(const char* name, std::vector<unsigned char>* out, bool required)
{
    std::vector<unsigned char> bytes;
    bool valid;
    if (!readBase64(name, required, bytes, valid))
        return false;
    if (!valid) {
        addError(g_strdup_printf("member '%s' is not valid base64", name));
        return false;
    }
    *out = std::move(bytes);
    return true;
}

// Looks the member up in the context's node without moving the reader, so no leave is owed. An
// object or array is accepted too, as the node's type is not tested.
bool JsonObjectInput::readMember(const char* name, JsonNodePtr& out, bool required)
{
    if (!checkIsObject()) {
        expected("object");
        return false;
    }
    if (!checkHasMember(name, required))
        return false;
    // The member itself, not a path query: a name holding ' or ] must not select another node.
    JsonNode* child = json().json_object_get_member(json().json_node_get_object(current()), name);
    if (!child) {
        addError(g_strdup_printf("internal error: %s", "unknown"));
        return false;
    }
    out = json().json_node_copy(child);
    return true;
}

// The element counterpart of the string readMember, with the same strict type test.
bool JsonObjectInput::readElement(unsigned index, std::string* out, bool required)
{
    if (!enterElement(index, required))
        return false;
    JsonNode* child = json().json_array_get_element(json().json_node_get_array(current()), index);
    bool ok = holdsString(child);
    if (ok)
        *out = json().json_node_get_string(child);
    else
        addError(g_strdup_printf("array element %u does not hold a string", index));
    leaveElement();
    return ok;
}

// Like the node form of readMember, it leaves the reader where it is and hands out a copy.
bool JsonObjectInput::readElement(unsigned index, JsonNodePtr& out, bool required)
{
    if (!checkIsArray()) {
        expected("array");
        return false;
    }
    if (!checkHasElement(index, required))
        return false;
    JsonNode* child = json().json_array_get_element(json().json_node_get_array(current()), index);
    if (!child) {
        addError(g_strdup_printf("internal error: %s", "unknown"));
        return false;
    }
    out = json().json_node_copy(child);
    return true;
}

// Appends suffix to the current path and runs the query from the root: in context "$['a']" the
// suffix "['b']" asks for "$['a']['b']". Returns a copy that the caller must release, or null with
// an error recorded.
JsonNode* JsonObjectInput::getRelativeNode(const std::string& suffix)
{
    std::string path = currentPath() + suffix;
    GError* error = nullptr;
    JsonNode* result = m_pRoot ? json().json_path_query(path.c_str(), m_pRoot, &error) : nullptr;
    if (!result) {
        const char* msg = error ? error->message : "unknown";
        addError(g_strdup_printf("internal error: %s", msg));
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "unexpected JSON path lookup failure: %s", msg);
        g_clear_error(&error);
        return nullptr;
    }
    JsonNode* found = nullptr;
    if (holds(result, JSON_NODE_ARRAY)) {
        JsonArray* a = json().json_node_get_array(result);
        // The query returns its matches as an array, so a single node is the only usable answer;
        // none and several both fail.
        if (json().json_array_get_length(a) == 1) {
            // Copied because the array belongs to result, which is released below.
            found = json().json_node_copy(json().json_array_get_element(a, 0));
        } else {
            addError(g_strdup("internal error: multiple or no results"));
            g_log(nullptr, G_LOG_LEVEL_CRITICAL, "JSON path lookup unexpectedly returned multiple or no results");
        }
    } else {
        addError(g_strdup_printf("internal error: %s", "unknown"));
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "unexpected JSON path lookup failure: %s", "unknown");
    }
    json().json_node_unref(result);
    return found;
}
