// initialDirectory: the application's initial directory ending with "/". While the application
// paths are not set up (the library inside a test or a tool), a scratch folder of this process
// under the system's temporary folder instead, removed when the process exits: the relative
// default folders (cache, cookies, temporary files) never land in the working directory. A
// forked child that makes the folder and ends without exit() (killed, _exit) leaves it behind:
// tests that fork call this first. Any thread.
#pragma once

#include <string>

namespace resac {

std::string initialDirectory();

} // namespace resac
