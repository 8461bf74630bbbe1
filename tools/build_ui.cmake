# cmake -DUI_DIR=... -DOUT_DIR=... -DCACHE_DIR=... -DNODE=... -P build_ui.cmake
# Builds the front end in UI_DIR with Vite into OUT_DIR (the source tree stays untouched).
if(NOT NODE)
  message(FATAL_ERROR "Node.js was not found: run scripts/setup, then build again.")
endif()
set(vite ${UI_DIR}/node_modules/vite/bin/vite.js)
if(NOT EXISTS ${vite})
  message(FATAL_ERROR "The front end's packages are missing in ui/node_modules: run scripts/setup "
                      "(it runs npm ci in ui/), then build again.")
endif()
set(ENV{QUELTO_UI_CACHE_DIR} ${CACHE_DIR})
execute_process(
  COMMAND ${NODE} ${vite} build --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The front end did not build (Vite ended with ${status}); its messages are above.")
endif()
