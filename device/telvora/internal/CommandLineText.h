// The player's command line as it may be logged: every URL in it without its secrets. Pure
// functions; any thread.
#pragma once

#include <string>

namespace telvora {

// The words of argv joined by blanks, each URL's user-information password shown as "***" and
// the values of its secret-named query parameters as '*' (URI::isSecretQueryName), as every
// other log line shows a URL (URI::toUserString).
std::string commandLineForLog(int argc, const char* const* argv);

// One word of it: every "scheme://user:password@" in it with "***" for the password, and the
// secret query values masked.
std::string maskURLSecrets(std::string word);

} // namespace telvora
