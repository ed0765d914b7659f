# Build date and build system for the version banner, captured when CMake
# configures the tree. With SOURCE_DATE_EPOCH set (reproducible builds) the
# date is that moment in UTC, written in the C locale; otherwise it is the
# configure time in the machine's own zone and language.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not \"$ENV{SOURCE_DATE_EPOCH}\"")
  endif()
  execute_process(COMMAND env LC_ALL=C TZ=UTC date -u -d "@$ENV{SOURCE_DATE_EPOCH}"
                          "+%d %b %Y %H:%M:%S %Z"
                  OUTPUT_VARIABLE ZANDRIX_BUILD_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND date "+%d %b %Y %H:%M:%S %Z" OUTPUT_VARIABLE ZANDRIX_BUILD_DATE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
execute_process(COMMAND uname -s OUTPUT_VARIABLE _s OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND uname -r OUTPUT_VARIABLE _r OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND uname -v OUTPUT_VARIABLE _v OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ZANDRIX_BUILD_OS "${_s} ${_r} ${_v}")
