// A shared library loaded when a program first calls it, instead of at every
// start. Linked in, a library is mapped and relocated by every start of every
// program: the device and package libraries (libudev, libv4l2, libzip,
// libcrypto) together took about 150 fresh pages, several milliseconds of a
// start, in programs that never call them (an export of an archive).
#pragma once

#include <string>

namespace ko {

class TLoadedLibrary {
public:
    // Loads the library by its name with its ABI number (the one the
    // headers describe, e.g. "libudev.so.1"); it stays for the life of the
    // process, as a linked library would. Throws Exception "<name> -> cannot
    // load: ..." when it is not there.
    explicit TLoadedLibrary(const char* name);
    TLoadedLibrary(const TLoadedLibrary&) = delete;
    TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;

    // Sets `function` to the library's function `symbol`; throws Exception
    // "<name> -> no function <symbol>" when it has none.
    template <class F>
    void find(const char* symbol, F& function) const {
        function = reinterpret_cast<F>(address(symbol));
    }

private:
    void* address(const char* symbol) const;

    std::string m_name;
    void* m_handle = nullptr;
};

}  // namespace ko
