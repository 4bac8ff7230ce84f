// seedmint: writes seed material derived from authenticated reads of the eMMC RPMB.
#include "seedmint/SeedMint.h"

int main(int argc, char** argv)
{
    return seedmint::seedmint_main(argc, argv);
}
