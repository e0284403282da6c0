# Install rules and the Debian package (cpack -G DEB).
#
# The updater and its changer are copied by a publisher into each client's folder, so they are
# private programs of the package (lib/pelmorupdate); only the publishing tool is on PATH.
include(GNUInstallDirs)
set(UPDATER_PRIVATE_DIR lib/pelmorupdate)

install(TARGETS updater u_changer RUNTIME DESTINATION ${UPDATER_PRIVATE_DIR} COMPONENT runtime)
install(TARGETS u_publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

set(CPACK_PACKAGE_NAME pelmorupdate)
set(CPACK_PACKAGE_VENDOR "PelmorUpdate")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Automatic updater for desktop client programs")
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
include(CPack)
