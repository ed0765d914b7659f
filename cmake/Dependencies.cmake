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

add_library(xmlsec1_core STATIC IMPORTED)
set_target_properties(xmlsec1_core PROPERTIES IMPORTED_LOCATION ${XMLSEC_PREFIX}/lib/libxmlsec1.a)
add_library(xmlsec::xmlsec INTERFACE IMPORTED)
target_link_libraries(xmlsec::xmlsec INTERFACE
  ${XMLSEC_PREFIX}/lib/libxmlsec1-openssl.a xmlsec1_core LibXml2::LibXml2 OpenSSL::SSL OpenSSL::Crypto
  ${CMAKE_DL_LIBS})
target_include_directories(xmlsec::xmlsec INTERFACE ${XMLSEC_PREFIX}/include/xmlsec1)
target_compile_definitions(xmlsec::xmlsec INTERFACE ${_xmlsec_defs})
set(XMLSEC_TOOL ${XMLSEC_PREFIX}/bin/xmlsec1 CACHE FILEPATH "xmlsec1 command-line tool (GOST-enabled)")
