#include "device/telvora/internal/OfflineLog.h"

#include "utils/qovlog.h"

void configureOfflineLog(const char* what)
{
    qovlog::configureOffline(what);
}
