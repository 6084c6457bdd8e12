# Installation of the command-line program and the Debian package (cpack -G DEB) made
# from the same install rules as `cmake --install`.
include(GNUInstallDirs)
if(TARGET ledra-mcp)
  install(TARGETS ledra-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ledra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ledra")
set(CPACK_PACKAGE_CONTACT "Ledra developers <ledra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Invoicing for freelancers in Germany, with e-invoices")
set(CPACK_PACKAGE_DESCRIPTION
    "Ledra turns billable time into draft invoices, finalises them with consecutive numbers, \
writes the EN 16931 e-invoice (ZUGFeRD/Factur-X, XRechnung) and archives final documents. \
ledra-mcp lets an AI assistant read the invoices.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION office)
# The shared libraries the programs link, as dpkg-shlibdeps finds them; and what they
# load at run time without linking it: Qt's platform plugins and WebEngine's renderer
# process (the PDF printer).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6webenginecore6-bin")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
include(CPack)
