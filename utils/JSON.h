// JSON: the player's JSON value tree (one owner per value), its reader, writer and dotted paths.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Abstract base of every JSON value. No locking: one thread uses a tree at a time; the
// shared empty results (keys, values, rootOf of a non-container) are read-only and may be
// read from any thread.
class JSON {
public:
    enum Type { TypeNull = 0, TypeBoolean = 1, TypeNumber = 2, TypeString = 3, TypeObject = 4, TypeArray = 5 };

    using Ptr = std::unique_ptr<JSON>;
    using Members = std::map<std::string, Ptr>;  // byte-wise ascending keys
    using Elements = std::vector<Ptr>;

    // Documents nested deeper than this are refused by the reader (untrusted input must not
    // exhaust the stack).
    static constexpr int MAX_DEPTH = 512;

    const Type type;  // set at construction, never changes

    static const double NaN;  // quiet NaN: operator double where no number exists

    JSON(const JSON&) = delete;
    JSON& operator=(const JSON&) = delete;
    virtual ~JSON();

    virtual operator bool() const = 0;
    virtual operator double() const;
    virtual std::string toString() const = 0;
    // Appends the JSON text; indent < 0 writes one line, otherwise TAB-indented lines.
    // Non-finite numbers are written as null; empty slots as null.
    virtual void stringify(std::string& out, int indent) const = 0;
    virtual Ptr dup() const = 0;  // deep copy; empty slots are not copied

    virtual const JSON* get(const std::string& key) const;
    virtual JSON* get(const std::string& key);
    // Objects take the value and return the stored one; other values return null and leave
    // the value with the caller.
    virtual JSON* set(const std::string& key, Ptr&& value);
    virtual void unset(const std::string& key);
    virtual size_t size() const;
    // By index: the index must be below size() (outside that contract: null / empty / the
    // shared empty slot).
    virtual JSON* at(size_t index);
    virtual const JSON* at(size_t index) const;
    virtual Ptr move(size_t index);             // the position stays, empty
    virtual Ptr move(const std::string& key);   // removes the member
    virtual Ptr& rootOf(size_t index);
    virtual Ptr& rootOf(const std::string& key);
    virtual JSON* push(Ptr&& value);
    virtual void push_all(Ptr&& value);  // value must not be null
    virtual bool empty() const;
    virtual void reverse();
    virtual const Members& keys() const;
    virtual Members& each();  // the shared empty map for non-objects: never change it
    virtual const Members& each() const;
    virtual Elements& values();  // the shared empty list for non-arrays: never change it
    virtual const Elements& values() const;
    virtual std::string join(const std::string& separator) const;

    static Ptr Null();
    static Ptr Boolean(bool value);
    static Ptr Number(double value);
    static Ptr String(const std::string& text);
    static Ptr String(std::string&& text);
    static Ptr Array();
    static Ptr Object();

    // The value of the whole text (up to its first NUL), or null when it is not valid JSON.
    static Ptr parse(const std::string& text);
    // Reads one value at pos and advances pos past it; null on failure (pos then undefined).
    static Ptr json_parse(const char*& pos);

    static void escapeString(std::string& out, const char* text);
    static void indent(std::string& out, int count);

    // The slot at the dotted path, created on the way (values of the wrong kind are replaced).
    // Throws only the standard allocation errors.
    static Ptr* getPathPtr(Ptr* root, const std::string& path);
    static void setPath(Ptr* root, const std::string& path, Ptr&& value);

    const JSON* getPath(const std::string& path) const;
    JSON* getPath(const std::string& path);
    Ptr movePath(const std::string& path);
    void setString(const std::string& key, const std::string& text);

protected:
    explicit JSON(Type t) : type(t) {}
};

class JSONNull final : public JSON {
public:
    JSONNull() : JSON(TypeNull) {}
    operator bool() const override { return false; }
    operator double() const override { return 0.0; }
    std::string toString() const override;
    void stringify(std::string& out, int indent) const override;
    Ptr dup() const override;
};

class JSONBoolean final : public JSON {
public:
    explicit JSONBoolean(bool v) : JSON(TypeBoolean), value(v) {}
    operator bool() const override { return value; }
    operator double() const override { return value ? 1.0 : 0.0; }
    std::string toString() const override;
    void stringify(std::string& out, int indent) const override;
    Ptr dup() const override;

    bool value;
};

class JSONNumber final : public JSON {
public:
    explicit JSONNumber(double v) : JSON(TypeNumber), value(v) {}
    operator bool() const override { return value < 0 || value > 0; }
    operator double() const override { return value; }
    std::string toString() const override;  // "%.16g"
    void stringify(std::string& out, int indent) const override;
    Ptr dup() const override;

    double value;
};

// The text is a byte string, UTF-8 by convention, never validated. Through this type size(),
// empty() and at() are the text's; through JSON they keep the scalar meaning.
class JSONString final : public JSON, public std::string {
public:
    JSONString() : JSON(TypeString) {}
    explicit JSONString(const std::string& s) : JSON(TypeString), std::string(s) {}
    explicit JSONString(std::string&& s) : JSON(TypeString), std::string(std::move(s)) {}
    using std::string::at;
    using std::string::empty;
    using std::string::size;

    operator bool() const override { return !std::string::empty(); }
    operator double() const override;  // the whole text as a number, else NaN; empty gives 0
    std::string toString() const override;
    void stringify(std::string& out, int indent) const override;
    Ptr dup() const override;
};

class JSONArray final : public JSON, public std::vector<JSON::Ptr> {
public:
    JSONArray() : JSON(TypeArray) {}

    operator bool() const override { return true; }
    std::string toString() const override;
    void stringify(std::string& out, int indent) const override;
    Ptr dup() const override;
    size_t size() const override { return std::vector<Ptr>::size(); }
    JSON* at(size_t index) override;
    const JSON* at(size_t index) const override;
    Ptr move(size_t index) override;
    using JSON::move;
    Ptr& rootOf(size_t index) override;
    using JSON::rootOf;
    JSON* push(Ptr&& value) override;
    void push_all(Ptr&& value) override;
    bool empty() const override { return std::vector<Ptr>::empty(); }
    void reverse() override;
    Elements& values() override { return *this; }
    const Elements& values() const override { return *this; }
    std::string join(const std::string& separator) const override;
};

class JSONObject final : public JSON, public std::map<std::string, JSON::Ptr> {
public:
    JSONObject() : JSON(TypeObject) {}

    operator bool() const override { return true; }
    std::string toString() const override;
    void stringify(std::string& out, int indent) const override;
    Ptr dup() const override;
    const JSON* get(const std::string& key) const override;
    JSON* get(const std::string& key) override;
    JSON* set(const std::string& key, Ptr&& value) override;
    void unset(const std::string& key) override;
    size_t size() const override { return std::map<std::string, Ptr>::size(); }
    using JSON::at;
    Ptr move(const std::string& key) override;
    using JSON::move;
    bool empty() const override { return std::map<std::string, Ptr>::empty(); }
    const Members& keys() const override { return *this; }
    Members& each() override { return *this; }
    const Members& each() const override { return *this; }
};
