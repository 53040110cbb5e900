# Run by `cmake --install` (see the install section of CMakeLists.txt): puts
# the systemd units (the bridge's and, when it is built, the browser view's),
# their defaults files and the manual pages in place with the paths of this
# install. CMAKE_INSTALL_PREFIX is the prefix of the install
# itself (`--prefix DIR` overrides the configured one), so the unit's
# ExecStart and the pages name the programs and the file where they land;
# DESTDIR is put in front of every file written and of nothing written into
# the files, as packagers expect.
#
# Set by the caller: MARLQUIN_SOURCE_DIR, MARLQUIN_BINARY_DIR,
# MARLQUIN_BINDIR, MARLQUIN_MANDIR, MARLQUIN_SYSCONFDIR (each relative to
# the prefix, or absolute), MARLQUIN_UNIT_DIR and MARLQUIN_DEFAULTS_FILE
# (empty: derived from the prefix), MARLQUIN_WITH_WEB (marlquin-web is
# built and installed). The browser view's defaults file is beside the
# bridge's, named marlquin-web.

# An install path for a directory: relative ones are under the prefix.
function(marlquin_full_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()

# The configuration folder follows the usual layout: /etc for the system
# prefixes / and /usr, /etc/opt/NAME for /opt/NAME, PREFIX/etc otherwise.
function(marlquin_full_sysconfdir out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  elseif(path STREQUAL "etc" AND CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
    set(${out} "/etc" PARENT_SCOPE)
  elseif(path STREQUAL "etc" AND CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
    set(${out} "/etc${CMAKE_INSTALL_PREFIX}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()

string(REGEX REPLACE "/+$" "" CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
if(CMAKE_INSTALL_PREFIX STREQUAL "")
  set(CMAKE_INSTALL_PREFIX "/")
endif()
marlquin_full_path(MARLQUIN_BINDIR "${MARLQUIN_BINDIR}")
marlquin_full_path(mandir "${MARLQUIN_MANDIR}")
if(MARLQUIN_UNIT_DIR STREQUAL "")
  set(MARLQUIN_UNIT_DIR "lib/systemd/system")
endif()
marlquin_full_path(unitdir "${MARLQUIN_UNIT_DIR}")
set(MARLQUIN_ENVIRONMENT_FILE "${MARLQUIN_DEFAULTS_FILE}")
if(MARLQUIN_ENVIRONMENT_FILE STREQUAL "")
  marlquin_full_sysconfdir(sysconfdir "${MARLQUIN_SYSCONFDIR}")
  set(MARLQUIN_ENVIRONMENT_FILE "${sysconfdir}/default/marlquin")
endif()
get_filename_component(environment_dir "${MARLQUIN_ENVIRONMENT_FILE}" DIRECTORY)
set(MARLQUIN_WEB_ENVIRONMENT_FILE "${environment_dir}/marlquin-web")
# Paths inside the files read as paths ("/usr/bin", not "//usr/bin").
foreach(var MARLQUIN_BINDIR mandir unitdir MARLQUIN_ENVIRONMENT_FILE MARLQUIN_WEB_ENVIRONMENT_FILE)
  string(REGEX REPLACE "//+" "/" ${var} "${${var}}")
endforeach()

set(staging "${MARLQUIN_BINARY_DIR}/packaging/installed")
set(units marlquin)
if(MARLQUIN_WITH_WEB)
  list(APPEND units marlquin-web)
endif()
configure_file("${MARLQUIN_SOURCE_DIR}/packaging/marlquin.1.in" "${staging}/marlquin.1" @ONLY)
file(INSTALL DESTINATION "${mandir}/man1" TYPE FILE
  FILES "${staging}/marlquin.1" "${MARLQUIN_SOURCE_DIR}/packaging/marlquin-client.1")

# A defaults file is the operator's once it exists: a later install keeps it.
function(marlquin_install_defaults source destination)
  get_filename_component(dir "${destination}" DIRECTORY)
  get_filename_component(name "${destination}" NAME)
  if(EXISTS "$ENV{DESTDIR}${destination}")
    message(STATUS "Keeping: $ENV{DESTDIR}${destination}")
  else()
    file(INSTALL DESTINATION "${dir}" TYPE FILE RENAME "${name}" FILES "${source}")
  endif()
endfunction()

# file(INSTALL) puts DESTDIR in front by itself and lists what it writes.
foreach(unit IN LISTS units)
  configure_file("${MARLQUIN_SOURCE_DIR}/packaging/${unit}.service.in"
    "${staging}/${unit}.service" @ONLY)
  file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${staging}/${unit}.service")
endforeach()
marlquin_install_defaults("${MARLQUIN_SOURCE_DIR}/packaging/marlquin.default"
  "${MARLQUIN_ENVIRONMENT_FILE}")
if(MARLQUIN_WITH_WEB)
  marlquin_install_defaults("${MARLQUIN_SOURCE_DIR}/packaging/marlquin-web.default"
    "${MARLQUIN_WEB_ENVIRONMENT_FILE}")
endif()
