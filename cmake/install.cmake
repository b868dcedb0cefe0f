# What `cmake --install` puts into the prefix, and the Debian package that `cpack -G DEB` makes of it.
include(GNUInstallDirs)

set(VARN_PACKAGE_NAME varn-plugin)
set(VARN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VARN_PACKAGE_NAME})

install(TARGETS varn_plugin varn_sim channel_reader RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/varn_plugin.1 man/varn_sim.1 man/channel_reader.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md examples/streams DESTINATION ${VARN_DOC_DIR})

set(CPACK_PACKAGE_NAME ${VARN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Orvik")
set(CPACK_PACKAGE_CONTACT "Orvik seismology software <seismology@orvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SeedLink plugin that acquires waveform data from VARN data servers")
set(CPACK_PACKAGE_DESCRIPTION
    "varn_plugin is started by a SeedLink server and hands it every record that it receives from a\n"
    "data server speaking the VARN protocol, over TCP or TLS. It resumes each stream from its journal\n"
    "and reconnects after a lost connection. The package also holds varn_sim, a VARN data server for\n"
    "tests and demos, and channel_reader, which decodes the plugin channel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The packages that own the shared libraries the three programs load (Debian 12).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libboost-program-options1.74.0 (>= 1.74.0+ds1), libssl3 (>= 3.0.0), libmseed2 (>= 2.18), \
libstdc++6 (>= 11), libgcc-s1 (>= 7), libc6 (>= 2.34)")
include(CPack)
