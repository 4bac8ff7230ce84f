#include "linkminder/IfaceConfig.h"

#include "linkminder/NetState.h"
#include "linkminder/Paths.h"

#include <cstring>
#include <syslog.h>

namespace linkminder {

int find_watched_iface(FILE* config, char* name)
{
    char line[kInterfacesLineMax + 1];
    const char* blanks = " \t\r\n\v\f";
    while (fgets(line, sizeof line, config)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] != '\n') {
            syslog(LOG_ERR, "line too long in network config file");
            syslog(LOG_ERR, "no interface to watch found");
            return -1;
        }
        char* save = nullptr;
        char* tok = strtok_r(line, blanks, &save);
        if (!tok || strcmp(tok, "auto") != 0)
            continue;
        while ((tok = strtok_r(nullptr, blanks, &save))) {
            if (strcmp(tok, "lo") == 0)
                continue;
            if (strlen(tok) > kIfNameSize - 1) {
                syslog(LOG_ERR, "max network interface name exceeded");
                return -1;
            }
            strcpy(name, tok);
            return 0;
        }
    }
    syslog(LOG_ERR, "no interface to watch found");
    return -1;
}

} // namespace linkminder
