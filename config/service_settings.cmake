# The service addresses of a build, one per route, and what the native side derives from them.
# Included by config/CMakeLists.txt; also runs alone as a script (cmake -D… -P) for its test.
#
# In:  VUVO_SERVICE_URL, VUVO_MIRROR_URL (http(s) origins: the main route and its regional mirror),
#      VUVO_UPDATE_PUBKEY, CMAKE_BUILD_TYPE, VUVO_DEVELOPMENT_SERVICE.
# Out: VUVO_SERVICE_URL and VUVO_MIRROR_URL without a trailing "/", VUVO_SERVICE_HOST and
#      VUVO_MIRROR_HOST (host[:port] of each; the update manifests live on them).
#
# A Release build must not ship pages aimed at this machine or an updater that verifies nothing,
# so it refuses loopback addresses, ".invalid" hosts and an empty updater key unless
# VUVO_DEVELOPMENT_SERVICE says the build is for development.

foreach(setting IN ITEMS VUVO_SERVICE_URL VUVO_MIRROR_URL)
  if(NOT "${${setting}}" MATCHES "^https?://([^/?#@ ]+)/?$")
    message(FATAL_ERROR "${setting} must be an http(s) origin, got '${${setting}}'")
  endif()
  set(host "${CMAKE_MATCH_1}")
  if(NOT host MATCHES "^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
    message(FATAL_ERROR "${setting}: '${host}' is not a host name")
  endif()
  string(REGEX REPLACE "/$" "" ${setting} "${${setting}}")
  string(REPLACE "_URL" "_HOST" host_setting "${setting}")
  set(${host_setting} "${host}")
endforeach()

string(LENGTH "${VUVO_UPDATE_PUBKEY}" pubkey_length)
if(NOT (pubkey_length EQUAL 0 OR (pubkey_length EQUAL 152 AND VUVO_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")))
  message(FATAL_ERROR "VUVO_UPDATE_PUBKEY must be the 152-character Base64 of a minisign public-key file")
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VUVO_DEVELOPMENT_SERVICE)
  set(problems "")
  foreach(setting IN ITEMS VUVO_SERVICE_URL VUVO_MIRROR_URL)
    string(REPLACE "_URL" "_HOST" host_setting "${setting}")
    string(REGEX REPLACE ":[0-9]+$" "" name "${${host_setting}}")
    string(TOLOWER "${name}" name)
    if(name MATCHES "^(localhost|127\\.[0-9.]+|0\\.0\\.0\\.0|\\[::1?\\])$" OR name MATCHES "\\.localhost$")
      list(APPEND problems "${setting} is a loopback address (${${setting}})")
    elseif(name MATCHES "\\.invalid$")
      list(APPEND problems "${setting} names a host that never resolves (${${setting}})")
    endif()
  endforeach()
  if(pubkey_length EQUAL 0)
    list(APPEND problems "VUVO_UPDATE_PUBKEY is empty: no update would ever verify")
  endif()
  if(problems)
    list(JOIN problems "; " problems)
    message(FATAL_ERROR "A Release build needs the real service settings: ${problems}. "
                        "Set them, or configure with -DVUVO_DEVELOPMENT_SERVICE=ON for a development build.")
  endif()
endif()
