/*
 * Joins the build-info macros, which must be string literals, into one banner at compile time.
 */
#include "frontend/banner.h"

#include "frontend/build_info.h"

std::string versionBanner() {
  return "zandrix-crypt [version " ZANDRIX_VERSION "] [date " ZANDRIX_BUILD_DATE
         "] [OS " ZANDRIX_BUILD_OS "] [WITH_CRYPTOPRO]";
}
