/*
 * Turns the text of a redirection file into the URI to play next. readWholeResource collects the
 * text under a size bound, and scanASX or parseRAM then extracts the target from text already in
 * memory. The ASX scan is a tolerant single pass rather than an XML parse: it only moves forward,
 * and malformed tags are skipped, not reported. No state is kept between calls.
 */
#include "device/svglib/media/internal/Redirections.h"

#include "device/resac/ResAc.h"
#include "device/svglib/media/MMSource2.h"

#include <exception>

namespace svg {

bool readWholeResource(ResAc& resAc, std::string& text, size_t limit)
{
    text.clear();
    char block[8192];
    try {
        for (;;) {
            const size_t n = resAc.read(block, sizeof block, false);
            if (n == 0)
                break;
            // Tested before the append, so text never exceeds the limit. With 65,536, eight full
            // blocks fit exactly and one more byte is refused.
            if (n > sizeof block || text.size() + n > limit) {
                text.clear();
                resAc.close();
                return false;
            }
            text.append(block, n);
        }
        // A throw from this close reaches the catch too, so true means both read and closed.
        resAc.close();
        return true;
    } catch (const std::exception&) {
        text.clear();
        // The close may throw as well; that is swallowed so the caller still gets false.
        try {
            resAc.close();
        } catch (const std::exception&) {
        }
        return false;
    }
}

bool isEmptyTarget(const URI& uri)
{
    return uri.getScheme().empty() && !uri.getPath().hasSegments() && !uri.getPath().isAbsolute();
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive `word` at text[pos].
bool matchesWord(const std::string& text, size_t pos, const char* word)
{
    // Only the text is lowered, so `word` must be given in lower case.
    for (size_t i = 0; word[i]; ++i)
        if (pos + i >= text.size() || lower(text[pos + i]) != word[i])
            return false;
    return true;
}

} // namespace

URI scanASX(const std::string& text)
{
    URI candidate;
    const size_t n = text.size();
    size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string::npos) {
        ++pos;
        while (pos < n && isBlank(text[pos]))
            ++pos;
        // Keeps text[pos + 3] in range. Ending the whole scan is right, as any later tag would be
        // shorter still.
        if (n - pos < 5)
            break;
        if (!matchesWord(text, pos, "ref") || !isBlank(text[pos + 3]))
            continue;
        pos += 3;
        // Attributes up to '>' or '<'.
        while (pos < n && text[pos] != '>' && text[pos] != '<') {
            while (pos < n && isBlank(text[pos]))
                ++pos;
            if (pos >= n || text[pos] == '>' || text[pos] == '<')
                break;
            const size_t nameStart = pos;
            while (pos < n && !isBlank(text[pos]) && text[pos] != '=' && text[pos] != '>' && text[pos] != '<')
                ++pos;
            const bool isHref = pos - nameStart == 4 && matchesWord(text, nameStart, "href");
            while (pos < n && isBlank(text[pos]))
                ++pos;
            // A name without a value: the loop resumes at the character that stopped it.
            if (pos >= n || text[pos] != '=')
                continue;
            ++pos;
            while (pos < n && isBlank(text[pos]))
                ++pos;
            if (pos >= n || (text[pos] != '"' && text[pos] != '\''))
                continue; // unquoted values are ignored (the loop skips them as names)
            const size_t valueStart = ++pos;
            const size_t close = text.find_first_of("\"'", valueStart);
            const size_t angle = text.find_first_of("<>", valueStart);
            if (close == std::string::npos) {
                pos = angle == std::string::npos ? n : angle;
                break;
            }
            // npos is the largest size_t, so a missing angle bracket never passes. In href="a<b"
            // the value is dropped and the outer search resumes at that '<'.
            if (angle < close) {
                pos = angle;
                break;
            }
            pos = close + 1;
            if (!isHref)
                continue;
            URI value = URI::fromString(text.substr(valueStart, close - valueStart), false);
            // A rejected value leaves the earlier candidate standing; an empty one is accepted and
            // replaces it.
            if (isEmptyTarget(value) || MMSource2::isGStreamerScheme(value.getScheme()) ||
                MMSource2::isRTSPScheme(value.getScheme()))
                candidate = std::move(value);
        }
    }
    return candidate;
}

URI parseRAM(std::string text)
{
    // Only the end is trimmed: "a\r\nb\r\n" keeps its inner line break.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return URI::fromString(text, false);
}

} // namespace svg
