# The service base URL is fixed at build time. Plain http is tolerated only on
# loopback, so a release can never talk to a remote host without TLS.
set(TESMO_API_BASE_URL "http://127.0.0.1:8787" CACHE STRING "Base URL of the Tesmo service")

string(REGEX REPLACE "/+$" "" _tesmo_url "${TESMO_API_BASE_URL}")
if(_tesmo_url MATCHES "^https://[^/?#]+$")
    # any https origin
elseif(_tesmo_url MATCHES "^http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])(:[0-9]+)?$")
    # loopback, for development and tests
else()
    message(FATAL_ERROR
        "TESMO_API_BASE_URL must be an https:// origin, or http:// on a loopback host "
        "(127.0.0.0/8, [::1], localhost); got '${TESMO_API_BASE_URL}'")
endif()
set(TESMO_API_BASE_URL_NORMALISED "${_tesmo_url}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/config.h.in ${CMAKE_BINARY_DIR}/generated/tesmo/config.h @ONLY)
