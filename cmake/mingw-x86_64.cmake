# 64-bit Windows: the same sources, tested under wine64 on hosts that run no 32-bit code.
set(kelpa_mingw_processor x86_64)
set(kelpa_wine_arch win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
