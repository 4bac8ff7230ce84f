#include "cloudtether/src/CurlMessage.h"

#include <glib.h>

void CurlMessage::on_header(const char* line, size_t length)
{
    std::string text(line, length);
    if (text == "\r\n")
        return;
    if (text.rfind("HTTP/", 0) == 0) {
        resp_headers.clear();
        body.clear();
        return;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        std::string shown = text;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.pop_back();
        g_warning("CurlMessage %p dropping invalid HTTP header '%s'", static_cast<void*>(this), shown.c_str());
        return;
    }
    std::string name = text.substr(0, colon);
    std::string value = text.substr(colon + 1);
    value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
    while (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0)
        value.erase(value.size() - 2);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    resp_headers.emplace_back(std::move(name), std::move(value));
}

bool CurlMessage::on_write(const char* data, size_t length)
{
    if (max_resp_size >= 0 && body.size() + length > static_cast<size_t>(max_resp_size))
        return false;
    body.append(data, length);
    return true;
}
