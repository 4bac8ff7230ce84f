#include "device/telvora/internal/CommandLineText.h"

#include "utils/URI.h"

namespace telvora {

std::string maskURLSecrets(std::string word)
{
    for (size_t scheme = word.find("://"); scheme != std::string::npos; scheme = word.find("://", scheme + 3)) {
        const size_t authority = scheme + 3;
        size_t end = word.find_first_of("/?# ", authority);
        if (end == std::string::npos)
            end = word.size();
        // The last '@' of the authority ends the user information (a password may hold '@').
        const size_t at = word.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= authority) {
            const size_t colon = word.find(':', authority);
            if (colon != std::string::npos && colon < at)
                word.replace(colon + 1, at - colon - 1, "***");
        }
    }
    if (const size_t q = word.find('?'); q != std::string::npos)
        URI::maskSecretQueryValues(word, q + 1, word.size());
    return word;
}

std::string commandLineForLog(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            line += ' ';
        line += maskURLSecrets(argv[i] ? argv[i] : "");
    }
    return line;
}

} // namespace telvora
