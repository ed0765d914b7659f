#pragma once
// libcurl, loaded on the first HTTP agent call instead of at program start:
// most runs never reach an HTTP agent and need not pay for mapping libcurl
// and the dozens of libraries it pulls in.
#include <curl/curl.h>

namespace cpgostext {

// The part of libcurl's easy interface the HTTP transport uses.
struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded library, or null when it cannot be loaded. Loaded once per
// process and kept until the process ends; safe to call from any thread.
const CurlLibrary* curlLibrary();

}  // namespace cpgostext
