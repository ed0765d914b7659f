# Build date and build system for the version banner, captured when CMake
# configures the tree.
execute_process(COMMAND date "+%d %b %Y %H:%M:%S %Z" OUTPUT_VARIABLE ZANDRIX_BUILD_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND uname -s OUTPUT_VARIABLE _s OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND uname -r OUTPUT_VARIABLE _r OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND uname -v OUTPUT_VARIABLE _v OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ZANDRIX_BUILD_OS "${_s} ${_r} ${_v}")
