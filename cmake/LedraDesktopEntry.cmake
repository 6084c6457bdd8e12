# Run at install time (install(CODE) in ledra/App): installs the desktop entry with the
# installed program in its Exec line, so that a link opens Ledra also when the prefix's
# bin/ is not on PATH (~/.local/bin often is not for the session that opens links).
# Under /usr the plain name is kept. Expects ledra_desktop_source, ledra_bindir and
# ledra_staging.
set(program "${CMAKE_INSTALL_PREFIX}/${ledra_bindir}/ledra")
if(program STREQUAL "/usr/bin/ledra")
  set(exec "ledra")
elseif(program MATCHES "^[A-Za-z0-9/._+@,=-]+$")
  set(exec "${program}")
else()
  # A quoted argument of the Exec key: ", `, $ and \ are escaped with a backslash, and
  # every backslash is doubled once more by the string escaping of the file format.
  set(quoted "${program}")
  string(REPLACE "\\" "\\\\\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\\\`" quoted "${quoted}")
  string(REPLACE "$" "\\\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(exec "\"${quoted}\"")
endif()
file(READ "${ledra_desktop_source}" entry)
string(REPLACE "\nExec=ledra " "\nExec=${exec} " entry "${entry}")
file(MAKE_DIRECTORY "${ledra_staging}")
file(WRITE "${ledra_staging}/ledra.desktop" "${entry}")
file(INSTALL "${ledra_staging}/ledra.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
