// Command: runs an outside program by absolute path with its arguments passed directly (no
// shell, no PATH search) and logs its output. Blocks until the program ends.
#pragma once

#include <string>
#include <vector>

namespace linkminder {

// 0 on exit code 0, the exit code when non-zero, 1 when it could not start, -1 when its
// status could not be read or a signal ended it.
int run_command(const char* program, const std::vector<std::string>& args, const char* label);

} // namespace linkminder
