/*
 * Scans the processor information file for Hardware lines and maps the name found there to a
 * device, a buffer filter and a mapping method.
 */
#include "outsnap/Hardware.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace outsnap {

hw_settings detect_hardware(const char* cpuinfo)
{
    hw_settings unknown;
    FILE* f = fopen(cpuinfo, "r");
    if (!f) {
        fprintf(stderr, "failed opening '%s' to detect hardware type: %s", cpuinfo, strerror(errno));
        return unknown;
    }
    hw_settings hw = unknown;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "Hardware", 8) != 0)
            continue;
        char w1[16], w2[16], w3[16];
        // "Hardware : Ostrel" splits into three words, the third being the name. The width 15
        // leaves room for the terminator in each array. A malformed line keeps the result of an
        // earlier one, whereas an unknown name resets it.
        if (sscanf(line, "%15s %15s %15s", w1, w2, w3) != 3) {
            fprintf(stderr, "malformed Hardware line in '%s'", cpuinfo);
            continue;
        }
        if (strcmp(w3, "Ostrel") == 0) {
            hw = {"/dev/video2", true, MapMethod::DevMem};
        } else if (strcmp(w3, "tessaro") == 0) {
            hw = {"/dev/video1", false, MapMethod::VideoDevice};
        } else {
            fprintf(stderr, "unknown hardware '%s'", w3);
            hw = unknown;
        }
    }
    if (ferror(f))
        fprintf(stderr, "failed reading from '%s'", cpuinfo);
    fclose(f);
    return hw;
}

} // namespace outsnap
