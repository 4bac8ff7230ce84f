// compose-table-gen [Compose file]: writes the player's built-in compose table (C++ source) to
// standard output, from the en_US.UTF-8 Compose file of libX11 by default.
#include "device/svgrender/tools/ComposeSource.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "/usr/share/X11/locale/en_US.UTF-8/Compose";
    try {
        auto rows = composegen::convert(composegen::parseComposeFile(path));
        std::string text = composegen::writeTableSource(rows, "libX11's en_US.UTF-8 Compose file");
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compose-table-gen: %s\n", e.what());
        return 1;
    }
}
