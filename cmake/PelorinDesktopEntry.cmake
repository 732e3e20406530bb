# pelorin_write_desktop_entry(<template> <program> <output>)
#
# Writes the desktop entry from its template (whose Exec is
# @PELORIN_DESKTOP_EXEC@) for the program at <program>, with the quoting of
# the desktop entry format: a path with other than plain characters is quoted
# and escaped, and the string escapes apply on top. Used at configure time for
# the build tree and at install time for the installed tree.
function(pelorin_write_desktop_entry template program output)
  set(exec "${program}")
  if(exec MATCHES "[^A-Za-z0-9/._+-]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" exec "${exec}")
  endif()
  string(REPLACE "%" "%%" exec "${exec}")
  set(PELORIN_DESKTOP_EXEC "${exec}")
  configure_file("${template}" "${output}" @ONLY)
endfunction()

# pelorin_write_dbus_service(<template> <program> <output>)
#
# Writes the D-Bus service file (share/dbus-1/services/<bundle id>.service)
# that lets the session bus start the program at <program> when its name is
# called. The bus splits Exec as a shell would: a path with other than plain
# characters is put in single quotes.
function(pelorin_write_dbus_service template program output)
  set(exec "${program}")
  if(exec MATCHES "[^A-Za-z0-9/._+-]")
    string(REPLACE "'" "'\\''" exec "${exec}")
    set(exec "'${exec}'")
  endif()
  set(PELORIN_DBUS_EXEC "${exec}")
  configure_file("${template}" "${output}" @ONLY)
endfunction()
