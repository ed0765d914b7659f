# Outside libraries, each as one imported target.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)

# xmlsec1 with GOST, built statically by tools/setup-deps.sh. Its compile
# flags change struct layouts (xmlSecSize, disabled features), so they are
# taken from its own pkg-config file, never guessed.
set(XMLSEC_PREFIX "" CACHE PATH "Prefix of the GOST-enabled static xmlsec1 build")
if(NOT XMLSEC_PREFIX)
  message(FATAL_ERROR "Set XMLSEC_PREFIX to the output of tools/setup-deps.sh")
endif()
set(ENV{PKG_CONFIG_PATH} "${XMLSEC_PREFIX}/lib/pkgconfig")
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --cflags-only-other xmlsec1-openssl
                OUTPUT_VARIABLE _xmlsec_defs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "xmlsec1-openssl.pc not found under ${XMLSEC_PREFIX}")
endif()
separate_arguments(_xmlsec_defs UNIX_COMMAND "${_xmlsec_defs}")
list(TRANSFORM _xmlsec_defs REPLACE "^-D" "")
if(_xmlsec_defs MATCHES "XMLSEC_NO_GOST=1")
  message(FATAL_ERROR "xmlsec1 at ${XMLSEC_PREFIX} was built without GOST")
endif()

# libxml2: the static build that tools/setup-deps.sh makes beside xmlsec1
# (no ICU; zlib and liblzma linked in too: a program linked with it starts
# with four shared libraries fewer), or the system's shared library.
option(ZANDRIX_STATIC_LIBXML2 "Link the static libxml2 built by tools/setup-deps.sh" ON)
set(_static_libxml2 ${XMLSEC_PREFIX}/libxml2/lib/libxml2.a)
if(ZANDRIX_STATIC_LIBXML2 AND EXISTS ${_static_libxml2})
  add_library(zx::libxml2 STATIC IMPORTED)
  set_target_properties(zx::libxml2 PROPERTIES
    IMPORTED_LOCATION ${_static_libxml2}
    INTERFACE_INCLUDE_DIRECTORIES ${XMLSEC_PREFIX}/libxml2/include/libxml2
    INTERFACE_LINK_LIBRARIES "-l:liblzma.a;-l:libz.a;m;Threads::Threads;${CMAKE_DL_LIBS}")
  message(STATUS "libxml2: static, ${_static_libxml2}")
else()
  add_library(zx::libxml2 INTERFACE IMPORTED)
  target_link_libraries(zx::libxml2 INTERFACE LibXml2::LibXml2)
  message(STATUS "libxml2: shared, ${LIBXML2_LIBRARIES}")
endif()

add_library(xmlsec1_core STATIC IMPORTED)
set_target_properties(xmlsec1_core PROPERTIES IMPORTED_LOCATION ${XMLSEC_PREFIX}/lib/libxmlsec1.a)
add_library(xmlsec::xmlsec INTERFACE IMPORTED)
target_link_libraries(xmlsec::xmlsec INTERFACE
  ${XMLSEC_PREFIX}/lib/libxmlsec1-openssl.a xmlsec1_core zx::libxml2 OpenSSL::SSL OpenSSL::Crypto
  ${CMAKE_DL_LIBS})
target_include_directories(xmlsec::xmlsec INTERFACE ${XMLSEC_PREFIX}/include/xmlsec1)
target_compile_definitions(xmlsec::xmlsec INTERFACE ${_xmlsec_defs})
set(XMLSEC_TOOL ${XMLSEC_PREFIX}/bin/xmlsec1 CACHE FILEPATH "xmlsec1 command-line tool (GOST-enabled)")
