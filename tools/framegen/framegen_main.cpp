// vx-framegen: writes frame files for the simulated camera.
//   vx-framegen FOLDER [--width N] [--height N] [--bits N] [--files N]
//                      [--discs N] [--background N] [--dark N]
#include <cstdio>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "base/file_failure.h"
#include "base/visible_text.h"
#include "tools/common/tool_checks.h"
#include "tools/framegen/frame_gen.h"

namespace {
// The defaults in brackets are plain text and do not follow framegen::TSettings; change both
// together.
const char* const kUsage =
    "usage: vx-framegen FOLDER [--width N] [--height N] [--bits N] [--files N] [--discs N] [--background N] "
    "[--dark N]\n"
    "  writes frame files for the simulated camera (0.dumm ...), a mask per disc and manifest.ini into FOLDER\n"
    "  --width N, --height N  frame size (512 x 256)\n"
    "  --bits N               significant bits per pixel, 8 to 16 (12)\n"
    "  --files N              number of frame files (6)\n"
    "  --discs N              number of discs in a row (4)\n"
    "  --background N         level outside the discs (40)\n"
    "  --dark N               files at the Fo level before the Fm file (5: fvfm.p's dark frames)\n";

// Wrong arguments end with status 2 and the text on stderr, apart from status 1 for a failed
// generation; --help prints the same text to stdout with status 0.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// These bounds only keep the parsed number small. The real range of each setting is checked in
// generate, which refuses a width of 5000, for example, with its own message.
bool number(const char* text, int32_t& value) { return tools::wholeNumber(text, -1000000, 1000000, value); }
}  // namespace

int main(int argc, char** argv) {
    framegen::TSettings s;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        int32_t* target = a == "--width"        ? &s.width
                          : a == "--height"     ? &s.height
                          : a == "--bits"       ? &s.bits
                          : a == "--files"      ? &s.files
                          : a == "--discs"      ? &s.discs
                          : a == "--background" ? &s.background
                          : a == "--dark"       ? &s.dark
                                                : nullptr;
        if (target) {
            // The check for a following argument must come first, because ++i then steps onto the
            // value and keeps the loop from reading it as an option or folder.
            if (i + 1 >= argc || !number(argv[++i], *target)) return usage();
        } else if (folder.empty() && a.rfind("--", 0) != 0) {
            // Only a leading double dash bars a name here, so the first argument with a single
            // dash, such as -x, becomes the folder.
            folder = a;
        } else {
            // A second folder name gets the usage text alone; a lone "-" counts as a name, not an
            // option.
            if (a.size() > 1 && a[0] == '-') ko::tellConsole("vx-framegen: unknown option %s\n", a.c_str());
            return usage();
        }
    }
    // Also catches a folder given as an empty string.
    if (folder.empty()) return usage();
    try {
        framegen::generate(s, folder);
    } catch (const Exception& e) {
        // the folder or file and the reason, as the window's boxes say them
        std::string text = ko::shownText(e.Message);
        // an error that says nothing still names what failed
        if (text.find_first_not_of(" \t\n") == std::string::npos)
            text = "the frame files could not be written into " + folder;
        ko::tellConsole("vx-framegen: %s\n", text.c_str());
        return 1;
    }
    std::printf("%s: %d frame files of %dx%d, %d bits, %d discs\n", folder.c_str(), s.files, s.width, s.height,
                s.bits, s.discs);
    return 0;
}
