// write_colors: writes the palette file "colors" that the program bundle
// ships in its config folder (and that is seeded into the data folder), so
// a fresh installation starts with its palettes: the default false-colour
// palette (blue to red) and a grey scale (black to white).
//
//   write_colors <path of the file>
#include <cstdio>

#include "base/exception.h"
#include "imaging/palette.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_colors FILE\n");
        return 2;
    }
    try {
        ko::registerPaletteClasses();
        ko::TPaletteList list;
        list.append(new ko::TFalseColor);
        auto* grey = new ko::TFalseColor;
        grey->setName("grey scale");
        grey->setKey(0, 0x000000);
        grey->setKey(1, 0xFFFFFF);
        list.append(grey);
        list.saveTo(argv[1]);
    } catch (const Exception& e) {
        std::fprintf(stderr, "write_colors: %s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
