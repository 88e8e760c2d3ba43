# The package-signing certificate built into every program that checks downloaded packages: the
# certificate of the key that signs the packages the gateway delivers (PEM, RSA key). A real
# build sets it. Left empty, configure makes a throw-away 2048-bit pair for the tests (in the
# build folder, with a second pair as a foreign signer); programs built so accept only packages
# signed with that throw-away key.
set(VPN_PACKAGE_CERT "" CACHE FILEPATH "PEM certificate of the package-signing key (RSA)")

set(VPN_PACKAGE_TEST_PKI "")
if(VPN_PACKAGE_CERT STREQUAL "")
  find_program(VPN_OPENSSL openssl REQUIRED)
  set(pki ${CMAKE_BINARY_DIR}/package-pki)
  set(VPN_PACKAGE_TEST_PKI ${pki})
  if(NOT EXISTS ${pki}/done)
    file(MAKE_DIRECTORY ${pki})
    foreach(name package other)
      execute_process(COMMAND ${VPN_OPENSSL} req -x509 -new -newkey rsa:2048 -nodes -days 3650
          -subj "/O=Throw-away test/CN=${name} signer" -keyout ${name}.key -out ${name}.pem
        WORKING_DIRECTORY ${pki} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "openssl req: ${err}")
      endif()
    endforeach()
    file(WRITE ${pki}/done "")
  endif()
  set(VPN_PACKAGE_CERT_FILE ${pki}/package.pem)
  message(STATUS "Package signing: throw-away 2048-bit test key in ${pki} (set VPN_PACKAGE_CERT for a real build)")
else()
  set(VPN_PACKAGE_CERT_FILE ${VPN_PACKAGE_CERT})
endif()
file(READ ${VPN_PACKAGE_CERT_FILE} VPN_PACKAGE_CERT_PEM)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VPN_PACKAGE_CERT_FILE})
