# Build step: runs the page build into DIST_DIR, with clear messages when Node or the page
# dependencies are missing. Called as: cmake -DWEB_DIR=… -DDIST_DIR=… -DSTAMP=… -P build_pages.cmake
find_program(NPM npm)
find_program(NODE node)
if(NOT NODE OR NOT NPM)
  message(FATAL_ERROR "Node.js and npm are needed to build the pages: run scripts/install-deps.sh "
                      "(or apt-get install nodejs npm)")
endif()
if(NOT EXISTS "${WEB_DIR}/node_modules/vite" OR NOT EXISTS "${WEB_DIR}/node_modules/typescript")
  message(FATAL_ERROR "The page dependencies are not installed: run scripts/install-deps.sh "
                      "(or 'npm ci' in ${WEB_DIR})")
endif()
if(SERVICE_URL)
  set(ENV{VITE_SERVICE_URL} "${SERVICE_URL}")
endif()
if(MIRROR_URL)
  set(ENV{VITE_SERVICE_MIRROR_URL} "${MIRROR_URL}")
endif()
execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${DIST_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The page build failed (npm run build in ${WEB_DIR})")
endif()
file(TOUCH "${STAMP}")
