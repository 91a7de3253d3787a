# Runs service_settings.cmake with each case's settings and checks that it accepts or refuses
# them. Called by CTest as: cmake -DSCRIPT=<service_settings.cmake> -P service_settings_test.cmake
string(REPEAT "A" 152 key)
set(real "-DVUVO_SERVICE_URL=https://api.example.ru|-DVUVO_MIRROR_URL=https://ru-api.example.ru/|-DVUVO_UPDATE_PUBKEY=${key}")
# Each case: expected outcome (ok or the start of the refusal), then the -D settings.
set(cases
  "ok|-DCMAKE_BUILD_TYPE=RelWithDebInfo|-DVUVO_SERVICE_URL=http://127.0.0.1:18765|-DVUVO_MIRROR_URL=http://127.0.0.1:18766"
  "ok|-DCMAKE_BUILD_TYPE=Release|${real}"
  "VUVO_SERVICE_URL is a loopback|-DCMAKE_BUILD_TYPE=Release|${real}|-DVUVO_SERVICE_URL=http://127.0.0.1:18765"
  "VUVO_MIRROR_URL is a loopback|-DCMAKE_BUILD_TYPE=Release|${real}|-DVUVO_MIRROR_URL=http://localhost:8080"
  "VUVO_MIRROR_URL is a loopback|-DCMAKE_BUILD_TYPE=Release|${real}|-DVUVO_MIRROR_URL=http://[::1]:8080"
  "VUVO_SERVICE_URL names a host that never resolves|-DCMAKE_BUILD_TYPE=Release|${real}|-DVUVO_SERVICE_URL=https://service.vantorelie.invalid"
  "VUVO_UPDATE_PUBKEY is empty|-DCMAKE_BUILD_TYPE=Release|${real}|-DVUVO_UPDATE_PUBKEY="
  "ok|-DCMAKE_BUILD_TYPE=Release|-DVUVO_DEVELOPMENT_SERVICE=ON|-DVUVO_SERVICE_URL=http://127.0.0.1:1|-DVUVO_MIRROR_URL=http://127.0.0.1:2"
  "VUVO_SERVICE_URL must be an http|-DVUVO_SERVICE_URL=https://api.example.ru/v1|-DVUVO_MIRROR_URL=https://m.example.ru"
  "VUVO_UPDATE_PUBKEY must be|${real}|-DVUVO_UPDATE_PUBKEY=short")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(POP_FRONT parts expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" ${parts} -P "${SCRIPT}"
                  RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "refused ${parts}: ${err}")
    endif()
  else()
    string(REPLACE "\n" " " err "${err}")
    string(REGEX REPLACE " +" " " err "${err}")
    if(result EQUAL 0 OR NOT err MATCHES "${expected}")
      message(FATAL_ERROR "expected '${expected}' for ${parts}, got ${result}: ${err}")
    endif()
  endif()
endforeach()

# What the rest of the build reads: origins without the trailing "/", and the hosts.
string(REPLACE "|" ";" real "${real}")
execute_process(COMMAND "${CMAKE_COMMAND}" ${real} -DCMAKE_BUILD_TYPE=Release
                        "-DSCRIPT=${SCRIPT}" -P "${CMAKE_CURRENT_LIST_DIR}/service_settings_show.cmake"
                OUTPUT_VARIABLE shown RESULT_VARIABLE result)
if(NOT shown STREQUAL "https://api.example.ru https://ru-api.example.ru api.example.ru ru-api.example.ru\n")
  message(FATAL_ERROR "derived settings: '${shown}' (${result})")
endif()
