// svg::FontSet: the ordered, lower-cased family names of a `font-family` value. Value type;
// copies are independent.
#pragma once

#include <string>
#include <vector>

namespace svg {

class FontSet {
public:
    // Replaces the contents with the families of text. False (and an empty set) when an item
    // is empty: a leading comma, two commas in a row, a comma followed only by white space,
    // or white space alone. The empty text is an empty set. A single trailing comma is ignored.
    bool parse(const char* text);
    // Adds one family after the others (the CSS font shorthand builds its list so).
    void append(std::string name) { m_vNames.push_back(std::move(name)); }
    // The names joined by "," with no spaces and no quotes added.
    std::string unparse() const;

    const std::vector<std::string>& names() const { return m_vNames; }
    size_t size() const { return m_vNames.size(); }
    bool isEmpty() const { return m_vNames.empty(); }
    const std::string& operator[](size_t i) const { return m_vNames[i]; }
    bool operator==(const FontSet& other) const = default;
    // Additive animation of `font-family`: the other list replaces this one (nothing is
    // appended); a set added to itself stays as it is.
    FontSet& operator+=(const FontSet& other)
    {
        if (this != &other)
            m_vNames = other.m_vNames;
        return *this;
    }

    static const FontSet empty;

private:
    std::vector<std::string> m_vNames;
};

} // namespace svg
