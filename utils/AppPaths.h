// Application paths: the installed and writable directories of the program, computed once by
// qovInitPaths early in start-up (main thread, before other threads) and read-only afterwards,
// from any thread. Every directory value ends with "/"; before qovInitPaths they are empty.
#pragma once

#include <string>

// name: the program name ("telvora"); initialDir: the writable base, or empty for the working
// directory. False only when "/proc/self/exe" cannot be read (the values then stay as they were).
bool qovInitPaths(const std::string& name, const std::string& initialDir);

const std::string& qovAppDir();       // directory of the running executable
const std::string& qovHelperDir();    // application directory + "../libexec/<name>/"
const std::string& qovShareDir();     // application directory + "../share/<name>/"
const std::string& qovTemplateDir();  // share directory + "templates/"
const std::string& qovInitialDir();   // the initial directory + "/"
const std::string& qovWebDir();       // initial directory + "webservice/"
