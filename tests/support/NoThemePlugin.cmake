# Runs a Qt test program as a GNOME desktop would start it (its theme asked
# for by QT_QPA_PLATFORMTHEME=gtk3) and fails when the dynamic loader opens
# any file of Qt's platformthemes plugin folder.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME=gtk3
          LD_DEBUG=files ${PROGRAM} --gtest_filter=ArrowPadTest.*
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}):\n${out}\n${err}")
endif()
string(REGEX MATCHALL "file=[^ ]*platformthemes/[^ ]*" loaded "${err}")
if(loaded)
  list(REMOVE_DUPLICATES loaded)
  message(FATAL_ERROR "a desktop theme plugin was loaded: ${loaded}")
endif()
if(NOT err MATCHES "file=")
  message(FATAL_ERROR "LD_DEBUG=files printed nothing: the check saw no loads")
endif()
message(STATUS "no theme plugin loaded")
