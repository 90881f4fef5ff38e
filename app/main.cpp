// Verdilux7: the main program.
#include "app/startup.h"

int main() {
    verdilux::initApplication();
    verdilux::exitApplication();
    return 0;
}
