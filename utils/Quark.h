// Quark: an interned name; equal texts give the identical pointer, so comparison is by identity.
// Plain value type owning nothing; interned texts live until the process ends. Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class Quark {
public:
    // The null quark ("no name"). Constant-initialised, so static quarks are null before any
    // static constructor runs and can be filled by init() later.
    constexpr Quark() noexcept = default;

    // Interns the text up to its first NUL.
    explicit Quark(const std::string& text);
    // Interns a copy of the text; null gives the null quark.
    explicit Quark(const char* text);

    Quark& operator=(const char* text);
    Quark& operator=(const std::string& text);

    // Interns a text of static storage without copying it when it is new: the caller's pointer may
    // become the interned copy, so it must stay valid for the life of the process (literals).
    void init(const char* staticText);

    // The interned text, or null for the null quark. Valid for the life of the process.
    const char* c_str() const noexcept { return m_pStr; }
    // The text as a string; empty for the null quark.
    std::string str() const { return m_pStr ? std::string(m_pStr) : std::string(); }
    bool isNull() const noexcept { return m_pStr == nullptr; }
    explicit operator bool() const noexcept { return m_pStr != nullptr; }

    // Identity comparisons; the order is by address, stable within one run, not alphabetical.
    friend bool operator==(const Quark& a, const Quark& b) noexcept { return a.m_pStr == b.m_pStr; }
    friend bool operator!=(const Quark& a, const Quark& b) noexcept { return a.m_pStr != b.m_pStr; }
    friend bool operator<(const Quark& a, const Quark& b) noexcept { return std::less<const char*>()(a.m_pStr, b.m_pStr); }
    friend bool operator>(const Quark& a, const Quark& b) noexcept { return b < a; }
    friend bool operator<=(const Quark& a, const Quark& b) noexcept { return !(b < a); }
    friend bool operator>=(const Quark& a, const Quark& b) noexcept { return !(a < b); }

    // The identity as a hash value (direct hashing for keyword tables).
    std::size_t hash() const noexcept { return std::hash<const char*>()(m_pStr); }

private:
    const char* m_pStr = nullptr;
};

template <>
struct std::hash<Quark> {
    std::size_t operator()(const Quark& q) const noexcept { return q.hash(); }
};
