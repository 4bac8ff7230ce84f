// soundpick: lists the audio outputs, sets the default one or plays a test sound on one.
#include "soundpick/SoundPick.h"

int main(int argc, char** argv)
{
    return soundpick::soundpick_main(argc, argv);
}
