// Verdilux7: the main program.
#include <cstdio>
#include <exception>

#include "app/startup.h"

int main() {
    try {
        verdilux::initApplication();
    } catch (const std::exception& e) {
        // e.g. a configuration file that cannot be read: say which, and stop
        std::fprintf(stderr, "Verdilux7: %s\n", e.what());
        return 1;
    }
    verdilux::exitApplication();
    return 0;
}
