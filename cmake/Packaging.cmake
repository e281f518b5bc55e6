# Installing the three programs, and the .deb that `cpack -G DEB` (scripts/package) makes
# of them: kym-display with its desktop entry and icon, kymctl with its man page, kym-sim.
include(GNUInstallDirs)

foreach(program kym-display kymctl kym-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET kym-display)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/kym-display.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/kym-display.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The man page is made from kymctl's own --help and --version, so it cannot say other than
# the program.
find_program(KYM_GZIP gzip REQUIRED)
if(TARGET kymctl)
  set(man ${CMAKE_CURRENT_BINARY_DIR}/kymctl.1)
  add_custom_command(
    OUTPUT ${man}.gz
    COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/help-to-man $<TARGET_FILE:kymctl> ${man}
    COMMAND ${KYM_GZIP} -9nf ${man}
    DEPENDS kymctl ${PROJECT_SOURCE_DIR}/packaging/help-to-man
    COMMENT "Writing the kymctl man page from its --help"
    VERBATIM)
  add_custom_target(kymctl-man ALL DEPENDS ${man}.gz)
  install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kym-data-display)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KYM Data Display developers")
set(CPACK_PACKAGE_CONTACT "KYM Data Display developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "service tool for Kestrova (KYM) and LMD-7720 energy monitors")
set(CPACK_PACKAGE_DESCRIPTION
    "Connects a PC to one energy monitor over a serial port or TCP, shows and logs its
real-time values, reads and writes its settings, upgrades its firmware and sets up
its communication modules. kym-display is the desktop tool, kymctl the same
operations from a shell, kym-sim a simulated monitor for trying them out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the programs link come from dpkg-shlibdeps; plugins Qt loads at run time do not.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET Qt6::Sql)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
endif()
include(CPack)
