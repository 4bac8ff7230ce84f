// linkminder: keeps the boot network interface up and configured, reboots under its two rules.
#include "linkminder/Watchdog.h"

int main(int argc, char** argv)
{
    return linkminder::linkminder_main(argc, argv);
}
