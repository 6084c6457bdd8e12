# Installation of the command-line program, the documentation and the manual pages, and
# the Debian package (cpack -G DEB) made from the same install rules as `cmake --install`.
include(GNUInstallDirs)
if(TARGET ledra-mcp)
  install(TARGETS ledra-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The package's maintainer, "Name <address>": given at configure time
# (-DLEDRA_PACKAGE_MAINTAINER=…), else from DEBFULLNAME and DEBEMAIL as Debian's tools
# read them, else the author of the source checkout's newest commit.
set(LEDRA_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(maintainer "${LEDRA_PACKAGE_MAINTAINER}")
if(NOT maintainer AND DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(maintainer "$ENV{DEBEMAIL}")
  endif()
endif()
if(NOT maintainer)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%an <%ae>"
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT maintainer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(WARNING "No maintainer for the Debian package (set LEDRA_PACKAGE_MAINTAINER to "
                  "\"Name <address>\", or DEBFULLNAME and DEBEMAIL); the package names none.")
  set(maintainer "")
endif()

# Documentation: the machine-readable copyright file and the changelog (gzip -9n, as
# Debian's policy asks).
set(doc_dir ${PROJECT_BINARY_DIR}/package-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${doc_dir}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${doc_dir}/changelog @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(OUTPUT ${doc_dir}/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9nf -k ${doc_dir}/changelog
  DEPENDS ${doc_dir}/changelog VERBATIM)
set(package_outputs ${doc_dir}/changelog.gz)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ledra)

# Manual pages made from the programs' --help and --version (help2man).
find_program(HELP2MAN_EXECUTABLE help2man)
if(HELP2MAN_EXECUTABLE)
  foreach(entry "ledra|invoices for freelancers in Germany, with e-invoices"
                "ledra-mcp|MCP server that lets an AI assistant read the invoices of Ledra")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
              ${HELP2MAN_EXECUTABLE} --no-info --section=1 --name=${summary} --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP_EXECUTABLE} -9nf ${page}
      DEPENDS ${program} VERBATIM)
    list(APPEND package_outputs ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(STATUS "help2man not found: no manual pages (scripts/setup-deps installs it)")
endif()
add_custom_target(LedraPackageFiles ALL DEPENDS ${package_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ledra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ledra")
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "invoicing for freelancers in Germany, with e-invoices")
set(CPACK_PACKAGE_DESCRIPTION
    "Ledra turns billable time into draft invoices, finalises them with
consecutive numbers, writes the EN 16931 e-invoice (ZUGFeRD/Factur-X,
XRechnung) and archives final documents. ledra-mcp lets an AI assistant
read the invoices.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules see the final prefix /usr (and DESTDIR for the staging folder):
# the desktop entry and the font links depend on it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The shared libraries the programs link, as dpkg-shlibdeps finds them (Qt WebEngine's
# renderer process, libqt6webenginecore6-bin, comes with them); and what the programs
# load at run time without linking it: Qt's platform plugins, Qt's German texts and the
# fonts that the program's font folders link to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The font packages are those that ledra_linked_fonts was given, every one whose file
# a link of the package points to.
get_property(font_packages GLOBAL PROPERTY LEDRA_FONT_PACKAGES)
list(REMOVE_DUPLICATES font_packages)
list(SORT font_packages)
list(JOIN font_packages ", " font_packages)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, ${font_packages}")
# A Secret Service keeps the API key; links are opened with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
include(CPack)
