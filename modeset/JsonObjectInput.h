// JsonObjectInput: walks a JSON document through json-glib's reader with typed member and element
// reads; every check and read returns a bool and only the first failure is kept as an English
// message (getError). One thread at a time; the document is the reader's own sealed copy.
// json-glib is opened by the first reader (internal/JsonGlib.h); without it every reader records
// that as its error and every check and read fails.
#pragma once

#include "utils/GLibPtr.h"

#include <json-glib/json-glib.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

// json_node_unref through the library's table (internal/JsonGlib.h), so that holding a node links
// no json-glib.
void jsonNodeUnref(JsonNode* node);
using JsonNodePtr = GLibPtr<JsonNode, jsonNodeUnref>;

class JsonObjectInput {
public:
    // Copies and seals root; a null root leaves the reader without a document.
    explicit JsonObjectInput(JsonNode* root);
    // Parses a file; failures are recorded as the first error.
    explicit JsonObjectInput(const char* path);
    // Parses a buffer (length -1: NUL-terminated, as json-glib takes it).
    JsonObjectInput(const char* data, long length);
    ~JsonObjectInput();
    JsonObjectInput(const JsonObjectInput&) = delete;
    JsonObjectInput& operator=(const JsonObjectInput&) = delete;

    // The first recorded error, null while nothing failed. Owned by the reader.
    const char* getError() const { return m_szError; }

    bool checkIsObject();
    bool checkIsArray();
    bool checkHasMember(const char* name, bool required);
    bool checkHasElement(unsigned index, bool required);

    const std::set<std::string>& getMembers();
    unsigned getArrayLength();

    // On success the child is the current context until the matching close; call a close only
    // after its open succeeded.
    bool openMemberChild(const char* name, bool required);
    void closeMemberChild();
    bool openElementChild(unsigned index, bool required);
    void closeElementChild();

    // Outputs are written only on success.
    bool readMember(const char* name, std::string* out, bool required);
    bool readMember(const char* name, bool* out, bool required);
    template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) bool readMember(const char* name, T* out,
                                                                                  bool required)
    {
        if constexpr (std::is_floating_point_v<T>) {
            double v;
            if (!readNumber(name, required, nullptr, &v))
                return false;
            *out = static_cast<T>(v);
        } else {
            gint64 v;
            if (!readNumber(name, required, &v, nullptr))
                return false;
            *out = static_cast<T>(v);
        }
        return true;
    }
    // Base64 text that must decode to exactly length bytes.
    bool readMember(const char* name, unsigned char* out, size_t length, bool required);
    // Base64 text of any length; out is replaced by the bytes.
    bool readMember(const char* name, std::vector<unsigned char>* out, bool required);
    // The member's node itself (a new reference to a copy).
    bool readMember(const char* name, JsonNodePtr& out, bool required);
    bool readElement(unsigned index, std::string* out, bool required);
    bool readElement(unsigned index, JsonNodePtr& out, bool required);

    // Records a g_malloc'ed message as the first error, or frees it.
    void addError(char* message);

    // The node at the current context's JSONPath followed by suffix, by a path query on the root.
    // Member names are not escaped in paths: callers must not build suffixes from outside text.
    JsonNode* getRelativeNode(const std::string& suffix);

    // The current context's JSONPath ("$", "$['displays'][2]", ...), for messages.
    const std::string& currentPath() const { return m_paths.back(); }

private:
    void init(JsonNode* root);
    void pushContext(JsonNode* node, const std::string& suffix);
    void popContext();
    JsonNode* current() const { return m_nodes.back(); }
    void expected(const char* what);
    bool enterMember(const char* name, bool required);
    bool enterElement(unsigned index, bool required);
    void leaveMember();
    void leaveElement();
    bool readNumber(const char* name, bool required, gint64* i, double* d);
    bool readBase64(const char* name, bool required, std::vector<unsigned char>& bytes, bool& valid);

    JsonReader* m_pReader = nullptr;
    JsonNode* m_pRoot = nullptr;
    char* m_szError = nullptr;
    // One entry each for the root and every open child.
    std::vector<std::set<std::string>> m_members;
    std::vector<unsigned> m_lengths;
    std::vector<std::string> m_paths;
    // The node of each context, inside m_pRoot: node reads take their child from here instead of
    // running a path query built from member names.
    std::vector<JsonNode*> m_nodes;
};

// Decodes standard base64; true only when it decodes to exactly length bytes, then copied to out.
bool read_data_base64(const char* text, unsigned char* out, size_t length);
