// updaterMain: the updater program: command line, configuration, logging, the no-run marker, the
// cache lock, background mode, the recorded status, the update driver and the reboot.
#pragma once

namespace updater {

int updaterMain(int argc, char** argv);
[[noreturn]] void outOfMemory();
// "OK", "ERROR", "FATAL" or "UNKNOWN".
const char* exitStatusName(int status);

} // namespace updater
