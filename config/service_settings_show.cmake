# Test helper: prints what service_settings.cmake derives, on one line.
include("${SCRIPT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
                "${VUVO_SERVICE_URL} ${VUVO_MIRROR_URL} ${VUVO_SERVICE_HOST} ${VUVO_MIRROR_HOST}")
