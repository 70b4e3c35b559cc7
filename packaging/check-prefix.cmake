# Read by cpack: the Linux packages put the program under /usr and its settings under /etc.
if(NOT CPACK_KELPA_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "the Linux packages need a build configured with "
                      "-DCMAKE_INSTALL_PREFIX=/usr (scripts/package does that), "
                      "not ${CPACK_KELPA_PREFIX}")
endif()
