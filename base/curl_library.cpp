#include "base/curl_library.h"

#include <memory>
#include <mutex>

#include "base/loaded_library.h"

namespace ko {

namespace {

// The library's name with its ABI number: the one the headers describe.
const char* const kLibrary = "libcurl.so.4";

std::mutex g_lock;
TCurl g_curl;
bool g_loaded = false;

}  // namespace

const TCurl& curl() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_loaded) return g_curl;
    // kept for the life of the process, as a linked library would be; one
    // that could not be loaded is tried again by the next call
    static std::unique_ptr<TLoadedLibrary> library;
    if (!library) library = std::make_unique<TLoadedLibrary>(kLibrary);
    TCurl c{};
    decltype(&::curl_global_init) globalInit = nullptr;
    library->find("curl_global_init", globalInit);
    library->find("curl_easy_init", c.easy_init);
    library->find("curl_easy_setopt", c.easy_setopt);
    library->find("curl_easy_getinfo", c.easy_getinfo);
    library->find("curl_easy_perform", c.easy_perform);
    library->find("curl_easy_cleanup", c.easy_cleanup);
    library->find("curl_easy_strerror", c.easy_strerror);
    library->find("curl_multi_init", c.multi_init);
    library->find("curl_multi_add_handle", c.multi_add_handle);
    library->find("curl_multi_remove_handle", c.multi_remove_handle);
    library->find("curl_multi_perform", c.multi_perform);
    library->find("curl_multi_poll", c.multi_poll);
    library->find("curl_multi_info_read", c.multi_info_read);
    library->find("curl_multi_cleanup", c.multi_cleanup);
    library->find("curl_slist_append", c.slist_append);
    library->find("curl_slist_free_all", c.slist_free_all);
    globalInit(CURL_GLOBAL_DEFAULT);
    g_curl = c;
    g_loaded = true;
    return g_curl;
}

}  // namespace ko
