# Install rules and the Debian package (cpack -G DEB).
#
# The updater and its changer are copied by a publisher into each client's folder, so they are
# private programs of the package (lib/pelmorupdate); only the publishing tool is on PATH.
include(GNUInstallDirs)
set(UPDATER_PRIVATE_DIR lib/pelmorupdate)

install(TARGETS updater u_changer RUNTIME DESTINATION ${UPDATER_PRIVATE_DIR} COMPONENT runtime)
install(TARGETS u_publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Debian keeps a package's documents under its own name, with its copyright and changelog.
set(UPDATER_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelmorupdate)
string(TIMESTAMP UPDATER_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
configure_file(cmake/deb/u_publish.1 ${CMAKE_BINARY_DIR}/deb/u_publish.1 COPYONLY)
foreach(doc changelog u_publish.1)
  execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/deb/${doc})
endforeach()
install(FILES README.md docs/GUIDE.md cmake/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
        DESTINATION ${UPDATER_DOC_DIR} COMPONENT runtime)
install(FILES ${CMAKE_BINARY_DIR}/deb/u_publish.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT runtime)

set(CPACK_PACKAGE_NAME pelmorupdate)
set(CPACK_PACKAGE_VENDOR "PelmorUpdate")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Automatic updater for desktop client programs")
# The extended description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION "The updater brings a client program's folder up to date from HTTP mirrors
(signed item lists, SHA-256 of every file) and starts it, with a skinned
window or headless. u_publish turns a release folder into the mirror tree
and signs it; the updater and its changer in /usr/lib/pelmorupdate are
copied into each client's folder.")
# The package's programs carry no debugging symbols (they stay in the build folder).
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "PelmorUpdate maintainers <maintainers@pelmorupdate.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps turns every shared library the programs load into its Debian package name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Korean texts (message box buttons); without them those stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
# The window's texts are Korean: without a font with Hangul they are boxes. Merged with what
# dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-nanum | fonts-noto-cjk | fonts-unfonts-core | fonts-baekmuk")
include(CPack)
