# The hardening flags of a Debian package build, on every target of ours when VARN_HARDENING is on
# (scripts/package turns it on). Meant for optimised builds: fortified functions need -O.
option(VARN_HARDENING "Build with the hardening flags of a Debian package" OFF)
if(VARN_HARDENING)
  target_compile_definitions(project_settings INTERFACE _FORTIFY_SOURCE=2)
  target_compile_options(project_settings INTERFACE -fstack-protector-strong -Wformat
                         -Werror=format-security -fPIE)
  # Executables only: static libraries have no link step, and -pie would break a shared library.
  target_link_options(project_settings INTERFACE -Wl,-z,relro -Wl,-z,now
                      $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>)
endif()
