// write_colors: writes the palette file "colors" that the program bundle
// ships in its config folder (and that is seeded into the data folder), so
// a fresh installation starts with its palettes: the default false-colour
// palette (blue to red), a grey scale (black to white) and the "extended
// spectrum" (blue, green, yellow, red, white) that the JPEG exports of a
// saved experiment draw with.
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
        auto* spectrum = new ko::TFalseColor;
        spectrum->setName("extended spectrum");
        spectrum->setKeyCount(5);
        const uint32_t keys[] = {0x0000FF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFFFFFF};
        for (int32_t k = 0; k < 5; ++k) spectrum->setKey(k, keys[k]);
        list.append(spectrum);
        list.saveTo(argv[1]);
    } catch (const Exception& e) {
        std::fprintf(stderr, "write_colors: %s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
