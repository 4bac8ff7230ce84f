// fillgauge: warns in the system log about nearly full file systems. Arguments are ignored.
#include "fillgauge/SpaceCheck.h"

#include <syslog.h>

int main(int, char** argv)
{
    openlog(argv[0], LOG_PID, LOG_DAEMON);
    setlogmask(LOG_UPTO(LOG_INFO));
    int status = fillgauge::fillgauge_run("/etc/mtab");
    closelog();
    return status;
}
