// The player program: every mode starts in telvora_main.
#include "device/telvora/TelvoraMain.h"

int main(int argc, char** argv)
{
    return telvora_main(argc, argv);
}
