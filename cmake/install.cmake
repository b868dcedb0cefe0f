# What `cmake --install` puts into the prefix, and the Debian package that `cpack -G DEB` makes of it.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)

set(VARN_PACKAGE_NAME varn-plugin)
set(VARN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VARN_PACKAGE_NAME})
set(VARN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Directories as Debian wants them, whatever the umask of whoever builds or packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Manual pages and the Debian changelog are installed compressed with gzip -9n: without the file's
# name and time, the same sources give the same package.
find_program(GZIP gzip REQUIRED)
set(VARN_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/compressed)
set(VARN_COMPRESSED_FILES)
# Adds the rule that makes VARN_COMPRESSED_DIR/`name`.gz from `source`; the result's path goes to
# `result`.
function(varn_compressed source name result)
  set(copy ${VARN_COMPRESSED_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND ${GZIP} -9nf ${copy}
                     DEPENDS ${source}
                     VERBATIM)
  set(${result} ${copy}.gz PARENT_SCOPE)
  set(VARN_COMPRESSED_FILES ${VARN_COMPRESSED_FILES} ${copy}.gz PARENT_SCOPE)
endfunction()

set(VARN_MAN_PAGES)
foreach(program varn_plugin varn_sim channel_reader)
  varn_compressed(${PROJECT_SOURCE_DIR}/man/${program}.1 ${program}.1 page)
  list(APPEND VARN_MAN_PAGES ${page})
endforeach()
varn_compressed(${VARN_PACKAGING_DIR}/changelog changelog.Debian changelog)
add_custom_target(compressed_files ALL DEPENDS ${VARN_COMPRESSED_FILES})

set(VARN_PROGRAMS varn_plugin varn_sim channel_reader)
install(TARGETS ${VARN_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's version notes, as Debian's strip does.
foreach(program ${VARN_PROGRAMS})
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endforeach()
install(FILES ${VARN_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md examples/streams ${VARN_PACKAGING_DIR}/copyright ${changelog}
        DESTINATION ${VARN_DOC_DIR})
install(FILES ${VARN_PACKAGING_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${VARN_PACKAGE_NAME})

# The package's revision comes from the newest changelog entry, which must be one for this version.
file(STRINGS ${VARN_PACKAGING_DIR}/changelog VARN_CHANGELOG_HEAD LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARN_PACKAGING_DIR}/changelog)
if(NOT VARN_CHANGELOG_HEAD MATCHES "^${VARN_PACKAGE_NAME} \\(([^)]+)-([^)-]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line names no version of ${VARN_PACKAGE_NAME}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/changelog: the newest entry is for ${CMAKE_MATCH_1}, not for the "
                  "project's version ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_PACKAGE_NAME ${VARN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Orvik")
set(CPACK_PACKAGE_CONTACT "Orvik seismology software <seismology@orvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SeedLink plugin that acquires waveform data from VARN data servers")
# Read as it stands: lines within 80 columns, an empty line between paragraphs.
set(CPACK_PACKAGE_DESCRIPTION_FILE ${VARN_PACKAGING_DIR}/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# dpkg-shlibdeps names the package of every shared library the programs load, with the least version
# that provides the symbols they use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
