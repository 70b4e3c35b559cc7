# 32-bit Windows: the program that ships.
set(kelpa_mingw_processor i686)
set(kelpa_wine_arch win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
