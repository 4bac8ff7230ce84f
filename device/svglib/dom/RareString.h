// svg::RareString: a text that nearly every object leaves empty (a timing condition, a media
// setting, a filter reference), costing one pointer until it is first given text instead of a
// std::string's 32 bytes. Reads as a const std::string& (the empty text while unset); copies
// copy the text only when there is one. Once made, the text stays the same std::string object
// until the holder goes, as a std::string member would: a reference to it taken by a caller
// stays valid while the value is changed or emptied. Not thread-safe, like the trees that hold
// it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace svg {

class RareString {
public:
    RareString() = default;
    RareString(const std::string& text) { assign(text); }
    RareString(const char* text) { assign(text); }
    RareString(const RareString& other) : RareString(other.str()) {}
    RareString(RareString&&) noexcept = default;
    RareString& operator=(const RareString& other)
    {
        if (this != &other)
            assign(other.str());
        return *this;
    }
    RareString& operator=(RareString&& other) noexcept
    {
        if (this == &other)
            return *this;
        if (!m_pText)
            m_pText = std::move(other.m_pText);
        else if (other.m_pText)
            *m_pText = std::move(*other.m_pText);
        else
            m_pText->clear();
        return *this;
    }
    RareString& operator=(const std::string& text)
    {
        assign(text);
        return *this;
    }
    RareString& operator=(std::string&& text)
    {
        if (m_pText)
            *m_pText = std::move(text);
        else if (!text.empty())
            m_pText = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    RareString& operator=(const char* text)
    {
        assign(text ? std::string_view(text) : std::string_view());
        return *this;
    }

    const std::string& str() const { return m_pText ? *m_pText : empty_(); }
    operator const std::string&() const { return str(); }
    // The text to change in place (made on first use; an emptied text keeps its block).
    std::string& text()
    {
        if (!m_pText)
            m_pText = std::make_unique<std::string>();
        return *m_pText;
    }

    bool empty() const { return !m_pText || m_pText->empty(); }
    std::string::size_type size() const { return str().size(); }
    std::string::size_type length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    void clear()
    {
        if (m_pText)
            m_pText->clear();
    }
    RareString& operator+=(std::string_view more)
    {
        if (!more.empty())
            text().append(more);
        return *this;
    }

    friend bool operator==(const RareString& a, const RareString& b) { return a.str() == b.str(); }
    friend bool operator==(const RareString& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const RareString& a, const char* b) { return a.str() == b; }

private:
    void assign(std::string_view text)
    {
        if (m_pText)
            m_pText->assign(text);
        else if (!text.empty())
            m_pText = std::make_unique<std::string>(text);
    }
    static const std::string& empty_()
    {
        static const std::string& kEmpty = *new std::string; // outlives every holder at exit
        return kEmpty;
    }

    std::unique_ptr<std::string> m_pText;
};

} // namespace svg
