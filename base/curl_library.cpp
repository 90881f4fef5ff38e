#include "base/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "base/exception.h"

namespace ko {

namespace {

// The library's name with its ABI number: the one the headers describe.
const char* const kLibrary = "libcurl.so.4";

std::mutex g_lock;
TCurl g_curl;
bool g_loaded = false;

template <class F>
void find(void* library, const char* name, F& function) {
    void* address = ::dlsym(library, name);
    if (!address) throw Exception(std::string("curl -> no function ") + name + " in " + kLibrary);
    function = reinterpret_cast<F>(address);
}

}  // namespace

const TCurl& curl() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_loaded) return g_curl;
    // kept for the life of the process, as a linked library would be
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        throw Exception(std::string("curl -> cannot load ") + kLibrary + ": " + (why ? why : "unknown error"));
    }
    TCurl c{};
    decltype(&::curl_global_init) globalInit = nullptr;
    find(library, "curl_global_init", globalInit);
    find(library, "curl_easy_init", c.easy_init);
    find(library, "curl_easy_setopt", c.easy_setopt);
    find(library, "curl_easy_getinfo", c.easy_getinfo);
    find(library, "curl_easy_perform", c.easy_perform);
    find(library, "curl_easy_cleanup", c.easy_cleanup);
    find(library, "curl_easy_strerror", c.easy_strerror);
    find(library, "curl_multi_init", c.multi_init);
    find(library, "curl_multi_add_handle", c.multi_add_handle);
    find(library, "curl_multi_remove_handle", c.multi_remove_handle);
    find(library, "curl_multi_perform", c.multi_perform);
    find(library, "curl_multi_poll", c.multi_poll);
    find(library, "curl_multi_info_read", c.multi_info_read);
    find(library, "curl_multi_cleanup", c.multi_cleanup);
    find(library, "curl_slist_append", c.slist_append);
    find(library, "curl_slist_free_all", c.slist_free_all);
    globalInit(CURL_GLOBAL_DEFAULT);
    g_curl = c;
    g_loaded = true;
    return g_curl;
}

}  // namespace ko
