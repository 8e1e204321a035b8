// libcurl, loaded by name on the first outbound request rather than linked:
// with it come TLS, Kerberos and LDAP libraries that an idle console never
// uses but would otherwise keep resident from start to exit.
#pragma once

#include <curl/curl.h>

namespace velk::http {

// The entry points http.cpp calls, typed from libcurl's own header.
struct Libcurl {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// Loads the shared library `fichier` and resolves the entry points; it then
// stays loaded. Throws Erreur interne (in French) when it cannot be loaded.
Libcurl charger_libcurl(const char* fichier);

// The system's libcurl, loaded and globally initialised once, thread-safe.
const Libcurl& libcurl();

}  // namespace velk::http
