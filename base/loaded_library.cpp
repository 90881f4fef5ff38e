#include "base/loaded_library.h"

#include <dlfcn.h>

#include "base/exception.h"

namespace ko {

TLoadedLibrary::TLoadedLibrary(const char* name) : m_name(name) {
    m_handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        throw Exception(m_name + " -> cannot load: " + (why ? why : "unknown error"));
    }
}

void* TLoadedLibrary::address(const char* symbol) const {
    void* p = ::dlsym(m_handle, symbol);
    if (!p) throw Exception(m_name + " -> no function " + symbol);
    return p;
}

}  // namespace ko
