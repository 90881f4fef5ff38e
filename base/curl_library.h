// libcurl, loaded when a program first talks to a server. Linked in, the
// library and the two dozen it brings (TLS, Kerberos, LDAP, SSH, IDN...)
// would be mapped and relocated at every start of every program, though
// most runs never send a request; loaded on first use they cost only the
// runs that do.
#pragma once

#include <curl/curl.h>

namespace ko {

// The functions this system calls, under their libcurl names without the
// "curl_" prefix.
struct TCurl {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, loaded and globally initialised (CURL_GLOBAL_DEFAULT) by
// the first call of the process. Throws Exception "libcurl.so.4 -> ..."
// when the library or one of its functions cannot be found; a later call
// tries again.
const TCurl& curl();

}  // namespace ko
