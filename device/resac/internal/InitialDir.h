// initialDirectory: the application's initial directory ending with "/", or the working
// directory while the application paths are not set up. Any thread.
#pragma once

#include <string>

namespace resac {

std::string initialDirectory();

} // namespace resac
