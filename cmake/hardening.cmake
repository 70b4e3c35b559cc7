# The programs are hardened as Debian builds its own (dpkg-buildflags with hardening=+all, with
# the stack clash and control-flow protection of newer releases), in every configuration, so
# that what a user builds plainly is what ships.
if(WIN32)
  # The stack guard; the compiler links libssp statically beside the other runtime libraries.
  # ASLR (high-entropy on 64-bit) and DEP are mingw-w64's linker defaults.
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
else()
  # The linker marks the program as protected only when every object is: Debian 12's C start
  # files are not, and forcing the mark (-z ibt) would claim landing pads they lack.
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -Wformat -Werror=format-security)
  # The fortified library calls need optimisation (without it the compiler warns), so only
  # the optimising configurations get them. The sanitizers check those calls themselves, and
  # the fortified ones would hide from them.
  if(NOT KELPA_SANITIZE AND NOT KELPA_FUZZ)
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  # Full RELRO: every relocation done at start-up, then read-only.
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
