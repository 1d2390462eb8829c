# Writes and installs the launcher's XDG desktop entry. Run at install time (install(CODE)),
# so that Exec names the program where this very install puts it: the prefix of the
# configure step or the one given to `cmake --install --prefix`. file(INSTALL) honours
# DESTDIR and records the file in the install manifest.
#
# Input variables: UMBRA_DESKTOP_TEMPLATE, UMBRA_DESKTOP_WORK (a folder in the build tree),
# UMBRA_INSTALL_BINDIR and UMBRA_INSTALL_DATADIR (relative or absolute), and
# UMBRA_PROJECT_DIR (the working folder the entry starts the launcher in; empty for none).

function(umbra_install_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A desktop-entry string value: backslashes doubled, line breaks and tabs escaped.
function(umbra_desktop_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

umbra_install_path(bindir "${UMBRA_INSTALL_BINDIR}")
umbra_install_path(datadir "${UMBRA_INSTALL_DATADIR}")
set(program "${bindir}/umbra-launcher")

# Exec: the program as one quoted argument (inside the quotes ", `, $ and \ take a
# backslash, % is doubled), then written as a string value.
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
foreach(special "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" quoted "${quoted}")
endforeach()
string(REPLACE "%" "%%" quoted "${quoted}")
umbra_desktop_string(UMBRA_DESKTOP_EXEC "\"${quoted}\"")
umbra_desktop_string(UMBRA_DESKTOP_TRY_EXEC "${program}")
set(UMBRA_DESKTOP_PATH_LINE "")
if(NOT UMBRA_PROJECT_DIR STREQUAL "")
  umbra_desktop_string(path "${UMBRA_PROJECT_DIR}")
  set(UMBRA_DESKTOP_PATH_LINE "Path=${path}")
endif()

set(entry "${UMBRA_DESKTOP_WORK}/umbra-launcher.desktop")
configure_file("${UMBRA_DESKTOP_TEMPLATE}" "${entry}" @ONLY NEWLINE_STYLE UNIX)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${entry}")
