# Run by `cmake --install`: installs the desktop entry with Exec= the absolute
# path the executable is installed at, under the prefix this installation is
# given (--prefix), so that the entry starts it wherever PATH leads. Set
# before it is included:
#   INSTALLER_DESKTOP_TEMPLATE     the entry, all but its Exec= filled in
#   INSTALLER_DESKTOP_STAGING      where the filled-in entry is written first
#   INSTALLER_DESKTOP_EXECUTABLE   the executable's path, relative to the prefix or absolute
#   INSTALLER_DESKTOP_DESTINATION  the entry's folder, relative to the prefix or absolute

set(executable "${INSTALLER_DESKTOP_EXECUTABLE}")
if(NOT IS_ABSOLUTE "${executable}")
  set(executable "${CMAKE_INSTALL_PREFIX}/${executable}")
endif()
set(destination "${INSTALLER_DESKTOP_DESTINATION}")
if(NOT IS_ABSOLUTE "${destination}")
  set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
endif()

# The path as one quoted argument of Exec=: inside the quotes '"', '`', '$'
# and '\' take a backslash; then the value's own escapes double every
# backslash, and '%' (a field code) is written '%%'.
set(quoted "${executable}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
foreach(reserved IN ITEMS "\"" "`" "$")
  string(REPLACE "${reserved}" "\\${reserved}" quoted "${quoted}")
endforeach()
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(INSTALLER_DESKTOP_EXEC "\"${quoted}\"")

configure_file("${INSTALLER_DESKTOP_TEMPLATE}" "${INSTALLER_DESKTOP_STAGING}" @ONLY)
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${INSTALLER_DESKTOP_STAGING}")
