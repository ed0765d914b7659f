# The banner's build date follows SOURCE_DATE_EPOCH: the moment it names, in
# UTC and the C locale, whatever the machine's zone and language.
# Run with: cmake -DSOURCE=<top of the tree> -P build_date_test.cmake
set(ENV{TZ} "Asia/Vladivostok")
set(ENV{LC_ALL} "ru_RU.UTF-8")
foreach(case "0|01 Jan 1970 00:00:00 UTC" "1700000000|14 Nov 2023 22:13:20 UTC")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 epoch)
  list(GET case 1 expected)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  include(${SOURCE}/cmake/BuildInfo.cmake)
  if(NOT ZANDRIX_BUILD_DATE STREQUAL expected)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH=${epoch}: \"${ZANDRIX_BUILD_DATE}\", not \"${expected}\"")
  endif()
endforeach()
