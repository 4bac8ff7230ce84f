// The updater program.
#include "updater/install/Entry.h"

int main(int argc, char** argv)
{
    return updater::updaterMain(argc, argv);
}
