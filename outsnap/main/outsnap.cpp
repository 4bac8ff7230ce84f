// outsnap: writes what a video output device shows as a PNG, JPEG or PPM file.
#include "outsnap/Capture.h"

int main(int argc, char** argv)
{
    outsnap::VideoSystem sys;
    return outsnap::outsnap_main(argc, argv, sys);
}
