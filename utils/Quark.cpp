#include "utils/Quark.h"

#include <glib.h>

Quark::Quark(const std::string& text) : m_pStr(g_intern_string(text.c_str())) {}

Quark::Quark(const char* text) : m_pStr(text ? g_intern_string(text) : nullptr) {}

Quark& Quark::operator=(const char* text)
{
    m_pStr = text ? g_intern_string(text) : nullptr;
    return *this;
}

Quark& Quark::operator=(const std::string& text)
{
    m_pStr = g_intern_string(text.c_str());
    return *this;
}

void Quark::init(const char* staticText)
{
    m_pStr = staticText ? g_intern_static_string(staticText) : nullptr;
}
