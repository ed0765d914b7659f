#include "gost/curl_library.h"

#include <dlfcn.h>

namespace cpgostext {
namespace {

// A definition the program itself carries (libcurl linked in, or a stand-in
// of the program's own) is taken before the loaded library's, as the
// dynamic linker would have done had the program been linked with libcurl.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& into) {
  void* symbol = ::dlsym(RTLD_DEFAULT, name);
  if (symbol == nullptr) symbol = ::dlsym(library, name);
  into = reinterpret_cast<Fn>(symbol);
  return symbol != nullptr;
}

CurlLibrary* load() {
  // The soname of libcurl's ABI 4, which every libcurl 7 and 8 carries.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static CurlLibrary api;
  const bool complete = resolve(library, "curl_easy_init", api.easy_init) &&
                        resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                        resolve(library, "curl_easy_perform", api.easy_perform) &&
                        resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                        resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                        resolve(library, "curl_easy_strerror", api.easy_strerror) &&
                        resolve(library, "curl_slist_append", api.slist_append) &&
                        resolve(library, "curl_slist_free_all", api.slist_free_all);
  // The library stays loaded for the rest of the process either way: a
  // libcurl handle may outlive any one call, and unloading buys nothing.
  return complete ? &api : nullptr;
}

}  // namespace

const CurlLibrary* curlLibrary() {
  static const CurlLibrary* const loaded = load();
  return loaded;
}

}  // namespace cpgostext
