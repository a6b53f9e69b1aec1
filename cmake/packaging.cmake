# Install rules for the sysop's kit and the Debian package of everything.
# The root installs statdoor and statdoor-short to bin; this adds the tool,
# the manual pages, the samples and the host recipes.
include(GNUInstallDirs)

install(TARGETS statdoor-drop statdoor-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The project's VERSION is the one place of the version: the manual pages
# get it in their title line (@PROJECT_VERSION@ in the source), and the
# changelog's newest entry must be for it.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^statdoor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not for version ${PROJECT_VERSION}: ${changelog_top}")
endif()
foreach(page statdoor statdoor-drop statdoor-run)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
endforeach()

# Manual pages and the changelog are installed compressed, as Debian wants
# them: gzip -9n, so that the bytes do not depend on the build's time or
# file names. statdoor-short's page is a link to statdoor's.
find_program(GZIP gzip REQUIRED)
set(STATDOOR_GZ_DIR ${CMAKE_BINARY_DIR}/gz)
set(STATDOOR_GZ_FILES "")
foreach(source ${CMAKE_BINARY_DIR}/man/statdoor.1 ${CMAKE_BINARY_DIR}/man/statdoor-drop.1
               ${CMAKE_BINARY_DIR}/man/statdoor-run.1 ${CMAKE_SOURCE_DIR}/packaging/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${STATDOOR_GZ_DIR}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${STATDOOR_GZ_DIR}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${GZIP} ${source} ${STATDOOR_GZ_DIR}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  list(APPEND STATDOOR_GZ_FILES ${STATDOOR_GZ_DIR}/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${STATDOOR_GZ_FILES})
file(MAKE_DIRECTORY ${STATDOOR_GZ_DIR})
file(CREATE_LINK statdoor.1.gz ${STATDOOR_GZ_DIR}/statdoor-short.1.gz SYMBOLIC)
install(FILES
    ${STATDOOR_GZ_DIR}/statdoor.1.gz
    ${STATDOOR_GZ_DIR}/statdoor-short.1.gz
    ${STATDOOR_GZ_DIR}/statdoor-drop.1.gz
    ${STATDOOR_GZ_DIR}/statdoor-run.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The host recipes lie beside the README, where the manual pages and
# statdoor-run's usage name them; the picture and the samples keep the
# source tree's places, so that the README's docs/screen.png and
# examples/long hold in both.
set(STATDOOR_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/statdoor)
install(FILES
    ${CMAKE_SOURCE_DIR}/README.md
    ${CMAKE_SOURCE_DIR}/docs/hosts.md
    ${CMAKE_SOURCE_DIR}/packaging/copyright
    ${STATDOOR_GZ_DIR}/changelog.gz
  DESTINATION ${STATDOOR_DOCDIR})
# statdoor-run is static on purpose (tools/CMakeLists.txt): the package's
# checks are told so.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME statdoor)
install(FILES ${CMAKE_SOURCE_DIR}/docs/screen.png ${CMAKE_SOURCE_DIR}/docs/dos.md DESTINATION ${STATDOOR_DOCDIR}/docs)
install(FILES
    ${CMAKE_SOURCE_DIR}/examples/long/KLSDOOR.DA1
  DESTINATION ${STATDOOR_DOCDIR}/examples/long)
install(FILES
    ${CMAKE_SOURCE_DIR}/examples/short/KLSDOOR.DA1
  DESTINATION ${STATDOOR_DOCDIR}/examples/short)

# cpack -G DEB in the build directory writes statdoor_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME statdoor)
set(CPACK_PACKAGE_VENDOR "statdoor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that shows a caller's account statistics")
set(CPACK_PACKAGE_DESCRIPTION [=[
statdoor is a door for bulletin-board hosts. Started for one caller on one
node, it reads the host's drop file and draws a one-screen summary of the
caller's account on the sysop's console and on the caller's serial line,
telnet socket or terminal, then waits for Return.
statdoor reads the long drop record, statdoor-short the short one;
statdoor-drop shows, makes and converts drop files, DOOR.SYS included.]=])
set(CPACK_PACKAGE_CONTACT "statdoor maintainers <statdoor@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs link only the C and C++ libraries; dpkg-shlibdeps names them
# with their versions when it is there.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
