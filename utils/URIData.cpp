// URI::Data and the data-URI parser (RFC 2397 syntax, media type checked token by token).
#include "utils/URI.h"

#include "utils/Base64.h"
#include "utils/internal/URIEscape.h"

#include <cstring>

using namespace uri_detail;

namespace {

// Data's constructor puts this in place of an empty media type, so a URI such as "data:,x" still
// ends up with a type.
const char* const DEFAULT_MEDIA_TYPE = "text/plain;charset=US-ASCII";

constexpr CharSet makeTokenBytes()
{
    CharSet s;
    for (int c = 0x21; c <= 0x7F; ++c)
        s.add(static_cast<unsigned char>(c));
    // The set holds one bit per byte value in 64-bit words: c >> 6 picks the word and c & 63 the
    // bit. For '/' (47) that is word 0, bit 47.
    for (char c : std::string_view("()<>@,;:\\/[]?=\""))
        s.bits[static_cast<unsigned char>(c) >> 6] &= ~(uint64_t(1) << (static_cast<unsigned char>(c) & 63));
    return s;
}

constexpr CharSet TOKEN_BYTES = makeTokenBytes();

// An empty string is no token, which is how "/plain", "text/" and a parameter without a name get
// refused.
bool isToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!TOKEN_BYTES.has(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool isQuotedString(std::string_view s)
{
    // The length is tested first because a lone quote would match both front() and back(), and
    // size() - 2 below would wrap around.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return false;
    std::string_view inner = s.substr(1, s.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(inner[i]);
        if (c >= 0x80)
            return false;
        if (c == '"') {
            if (i + 1 >= inner.size() || inner[i + 1] != '"')
                return false;
            ++i;
        }
    }
    return true;
}

bool isValidMediaType(std::string_view text)
{
    size_t semi = text.find(';');
    std::string_view type = text.substr(0, semi);
    size_t slash = type.find('/');
    if (slash == std::string_view::npos || !isToken(type.substr(0, slash)) || !isToken(type.substr(slash + 1)))
        return false;
    while (semi != std::string_view::npos) {
        size_t next = text.find(';', semi + 1);
        // For the last parameter next is npos and is passed on as the count, which substr cuts at
        // the end of the text. A trailing ';' gives an empty param, refused below for want of '='.
        std::string_view param = text.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1);
        size_t eq = param.find('=');
        if (eq == std::string_view::npos || !isToken(param.substr(0, eq)))
            return false;
        std::string_view value = param.substr(eq + 1);
        if (!isToken(value) && !isQuotedString(value))
            return false;
        semi = next;
    }
    return true;
}

} // namespace

URI::Data::Data(std::vector<uint8_t>&& payload, std::string&& mediaType)
    : m_strMediaType(mediaType.empty() ? std::string(DEFAULT_MEDIA_TYPE) : std::move(mediaType)),
      m_vPayload(std::move(payload))
{
}

URI URI::fromData(std::vector<uint8_t>&& payload, std::string&& mediaType)
{
    return fromData(std::make_shared<const Data>(std::move(payload), std::move(mediaType)));
}

URI URI::fromData(const std::string& text, std::string mediaType)
{
    return fromData(std::vector<uint8_t>(text.begin(), text.end()), std::move(mediaType));
}

URI URI::fromData(DataPtr data)
{
    URI uri;
    uri.m_origin.setScheme("data");
    uri.m_pData = std::move(data);
    return uri;
}

bool URI::parseFromDataURI(const char* text)
{
    if (!text)
        return false;
    // The media type is read from the very first character, so text has to start behind "data:".
    // The first comma ends it; later commas belong to the payload.
    const char* comma = strchr(text, ',');
    if (!comma)
        return false;
    std::string_view typeText(text, static_cast<size_t>(comma - text));
    static constexpr std::string_view MARKER = ";base64";
    // The marker is looked for in the raw text and cut off before unescaping, so that
    // isValidMediaType does not meet it as a parameter without '='.
    bool base64 = typeText.size() >= MARKER.size() && typeText.substr(typeText.size() - MARKER.size()) == MARKER;
    if (base64)
        typeText.remove_suffix(MARKER.size());

    std::string mediaType;
    if (!typeText.empty()) {
        if (!unescapeAppend(mediaType, typeText, false))
            return false;
        if (mediaType == "/jpg")
            mediaType = "image/jpeg";
        if (!isValidMediaType(mediaType))
            return false;
    }

    std::string decoded;
    // Escapes are undone before base64 decoding, because characters such as '+' may arrive as
    // "%2B". One broken escape refuses the whole URI.
    if (!unescapeAppend(decoded, std::string_view(comma + 1), false))
        return false;
    std::vector<uint8_t> payload;
    if (base64)
        payload = qov::base64Decode(decoded.data(), decoded.size());
    else
        payload.assign(decoded.begin(), decoded.end());
    // m_pData is set only here, so a failed parse leaves the earlier data in place.
    m_pData = std::make_shared<const Data>(std::move(payload), std::move(mediaType));
    return true;
}
