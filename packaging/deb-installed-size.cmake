# Run by cpack once it has made the Linux packages (CPACK_POST_BUILD_SCRIPTS): the .deb's
# Installed-Size comes from its files alone (deb-installed-size.py says why).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND ${CPACK_KELPA_PYTHON} ${CPACK_KELPA_PACKAGING_DIR}/deb-installed-size.py
                            ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
