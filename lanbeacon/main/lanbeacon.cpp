// lanbeacon: announces the appliance on its networks as a UPnP root device.
#include "lanbeacon/Beacon.h"

int main(int argc, char** argv)
{
    return lanbeacon::lanbeacon_main(argc, argv);
}
