// The logging of the offline modes (preview, media check): warnings and worse to the local
// syslog, facility USER, and errors and worse also to standard error (qovlog::configureOffline:
// kept as settings until a line is logged). Main thread, before anything logs.
#pragma once

// `what` names the set-up in the line printed on standard error when log4cxx refuses it.
void configureOfflineLog(const char* what);
