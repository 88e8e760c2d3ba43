# Installation: every program at the path the system's code names for it, the programs that act
# as root for their user set-uid, the configuration agent as a systemd service, and a Debian
# package made from the same rules (cpack -G DEB) whose maintainer scripts set the set-uid bits,
# enable the service and, on purge, remove what the programs made. Removal of a `cmake --install`
# is the "uninstall" target (cmake/Uninstall.cmake).
#
# Paths under "/" are the system's constants and do not follow the prefix; vexcli, scagent, the
# service unit, the desktop entries and the package's documents go below CMAKE_INSTALL_PREFIX
# (/usr/local; /usr in the package), where systemd and the desktop look.
include(GNUInstallDirs)

set(VPN_NETWORK_ACCESS_BUNDLE "/Library/Internet Plug-Ins/Z7 IZI DUV Evevav.plugin")
set(VPN_TUND_PROGRAM "${VPN_NETWORK_ACCESS_BUNDLE}/Contents/Helpers/tund")
set(VPN_SUPPORT_DIR "/Library/Application Support/V7Adivirev")
# Folders the programs write into but do not make, as the platform or its installer has them.
set(VPN_RUN_DIRS "/Library/Logs" "${VPN_SUPPORT_DIR}/tund/var/run" "${VPN_SUPPORT_DIR}/tund/var/log")
set(VPN_APPLICATIONS_DIR "/Applications")
set(VPN_CLIENT_PROGRAM "${VPN_APPLICATIONS_DIR}/Deskgate.app/Contents/MacOS/Deskgate")
# The one machine profile: the administrator's file, and the bundle's name for it (a link).
set(VPN_MACHINE_PROFILE "${VPN_SUPPORT_DIR}/config.q7c")
set(VPN_BUNDLE_PROFILE "${VPN_APPLICATIONS_DIR}/Deskgate.app/Contents/Resources/config.q7c")
# The system's "open", where only the programs look (it would shadow the users' own "open").
set(VPN_OPEN_DIR "/usr/libexec/V7Adivirev")
set(VPN_AUTOSTART_ENTRY "/etc/xdg/autostart/Deskgate.desktop")
set(VPN_PACKAGE_NAME sslvpn-desktop)
set(VPN_SERVICE scagent.service)
set(VPN_SERVICE_WANTS /etc/systemd/system/multi-user.target.wants)
# Set-uid root: the tunnel daemon, and the posture server where each bundle starts it.
set(VPN_SETUID_FILES
  "${VPN_TUND_PROGRAM}"
  "${VPN_APPLICATIONS_DIR}/Deskgate.app/Contents/Helpers/Vettor"
  "${VPN_APPLICATIONS_DIR}/Endscope.app/Contents/Helpers/Vettor")
# Set-gid to the posture server's callers' group: the signed programs that start it.
set(VPN_SETGID_FILES "${VPN_CLIENT_PROGRAM}" "${VPN_APPLICATIONS_DIR}/Endscope.app/Contents/MacOS/Endscope")
# What the programs make at run time, removed by a purge: root's side, then each user's (relative
# to the home), then the folders left empty.
set(VPN_PURGE_PATHS "/Library/Logs/V7Adivirev" "${VPN_SUPPORT_DIR}" "/Library/V7Adivirev")
set(VPN_USER_PURGE_PATHS "Library/V7Adivirev" "Library/Logs/V7Adivirev" ".config/V7Adivirev")
set(VPN_PURGE_PARENTS "/Library/Logs" "/Library/Application Support" "/Library" "/etc/xdg/autostart")

# The bundle folder "<name>.app" of a program built into "<name>.app/Contents/MacOS".
function(vpn_bundle_of target out)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  get_filename_component(dir "${dir}/../.." ABSOLUTE)
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# The words quoted for a shell script (') or a CMake script ("); none holds a quote.
function(vpn_quoted_words out quote)
  set(words "")
  foreach(word IN LISTS ARGN)
    string(APPEND words " ${quote}${word}${quote}")
  endforeach()
  string(STRIP "${words}" words)
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

set(VPN_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(VPN_PROGRAM_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Installed folders that did not exist before, for the uninstall target: recorded first.
set(VPN_INSTALL_DESTINATIONS
  "${VPN_NETWORK_ACCESS_BUNDLE}" "${VPN_SUPPORT_DIR}" "${VPN_APPLICATIONS_DIR}/Deskgate.app"
  "${VPN_APPLICATIONS_DIR}/Endscope.app" "/etc/xdg/autostart" "${VPN_SERVICE_WANTS}" ${VPN_RUN_DIRS}
  "${VPN_OPEN_DIR}" "/usr/sbin")
foreach(dir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_SBINDIR} lib/systemd/system ${CMAKE_INSTALL_DATADIR}/applications
            ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps ${CMAKE_INSTALL_DATADIR}/doc/${VPN_PACKAGE_NAME}
            ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
  list(APPEND VPN_INSTALL_DESTINATIONS "\${CMAKE_INSTALL_PREFIX}/${dir}")
endforeach()
vpn_quoted_words(VPN_INSTALL_DESTINATIONS_CMAKE "\"" ${VPN_INSTALL_DESTINATIONS})
file(CONFIGURE OUTPUT ${VPN_PACKAGING_DIR}/record_folders.cmake @ONLY CONTENT [[
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()  # a staging tree (cpack's too) is no machine to uninstall from
endif()
set(created "")
foreach(dir @VPN_INSTALL_DESTINATIONS_CMAKE@)
  set(d "${dir}")
  while(NOT EXISTS "${d}" AND NOT d STREQUAL "/" AND NOT d STREQUAL "")
    list(APPEND created "${d}")
    get_filename_component(d "${d}" DIRECTORY)
  endwhile()
endforeach()
set(record "@PROJECT_BINARY_DIR@/install_folders.txt")
if(EXISTS "${record}")
  file(STRINGS "${record}" before)
  list(APPEND created ${before})
endif()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" text)
file(WRITE "${record}" "${text}\n")
]])
install(SCRIPT ${VPN_PACKAGING_DIR}/record_folders.cmake)

# The tunnel daemon in the network-access bundle, with the bundle's version for the client.
install(TARGETS tund RUNTIME DESTINATION "${VPN_NETWORK_ACCESS_BUNDLE}/Contents/Helpers"
        PERMISSIONS ${VPN_PROGRAM_PERMISSIONS})
configure_file(${PROJECT_SOURCE_DIR}/packaging/NetworkAccess-Info.plist.in ${VPN_PACKAGING_DIR}/NetworkAccess-Info.plist @ONLY)
install(FILES ${VPN_PACKAGING_DIR}/NetworkAccess-Info.plist DESTINATION "${VPN_NETWORK_ACCESS_BUNDLE}/Contents"
        RENAME Info.plist)

# The two application bundles whole, as the build lays them out (but for Endscope's plug-in
# folder, which this build leaves empty).
vpn_bundle_of(Deskgate VPN_DESKGATE_BUNDLE)
vpn_bundle_of(Endscope VPN_ENDSCOPE_BUNDLE)
install(DIRECTORY "${VPN_DESKGATE_BUNDLE}" "${VPN_ENDSCOPE_BUNDLE}" DESTINATION "${VPN_APPLICATIONS_DIR}"
        USE_SOURCE_PERMISSIONS REGEX "/Endscope[.]app/Contents/Plugins$" EXCLUDE)

# The client-data key; the system's "open" and package installer.
install(FILES ${PROJECT_SOURCE_DIR}/etc/client_data.key DESTINATION "${VPN_SUPPORT_DIR}")
install(TARGETS open RUNTIME DESTINATION "${VPN_OPEN_DIR}")
install(TARGETS installer RUNTIME DESTINATION /usr/sbin)

# The command-line client on the PATH; the configuration agent and its service.
install(TARGETS vexcli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS scagent RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The browsers' "q7-iqo"/"q7-vpn" URLs go to Endscope; the client is in the applications menu with
# its icon, and starts at every user's login (an entry that the package keeps as a conffile, so
# that "remove-auto-launch" deleting it is the administrator's choice, which an upgrade keeps).
install(FILES ${PROJECT_BINARY_DIR}/inspector/endscope/endscope.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deskgate.desktop.in ${VPN_PACKAGING_DIR}/deskgate.desktop @ONLY)
install(FILES ${VPN_PACKAGING_DIR}/deskgate.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${DESKGATE_MENU_ICON_DIR}/deskgate.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
configure_file(${PROJECT_SOURCE_DIR}/packaging/Deskgate-autostart.desktop.in ${VPN_PACKAGING_DIR}/Deskgate.desktop @ONLY)
get_filename_component(VPN_AUTOSTART_DIR "${VPN_AUTOSTART_ENTRY}" DIRECTORY)
install(FILES ${VPN_PACKAGING_DIR}/Deskgate.desktop DESTINATION "${VPN_AUTOSTART_DIR}")

# What Debian asks of a package: its copyright, its changelog (compressed reproducibly), and why
# its layout leaves the usual tree.
set(VPN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VPN_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${VPN_PACKAGING_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${VPN_PACKAGING_DIR}/changelog.gz
  COMMAND gzip -9nc ${VPN_PACKAGING_DIR}/changelog > ${VPN_PACKAGING_DIR}/changelog.gz
  DEPENDS ${VPN_PACKAGING_DIR}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${VPN_PACKAGING_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${VPN_PACKAGING_DIR}/changelog.gz DESTINATION ${VPN_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${VPN_PACKAGE_NAME})

# Steps that depend on the prefix, the installing user and DESTDIR, at install time.
vpn_quoted_words(VPN_SETUID_FILES_CMAKE "\"" ${VPN_SETUID_FILES})
vpn_quoted_words(VPN_RUN_DIRS_CMAKE "\"" ${VPN_RUN_DIRS})
vpn_quoted_words(VPN_SETGID_FILES_CMAKE "\"" ${VPN_SETGID_FILES})
file(CONFIGURE OUTPUT ${VPN_PACKAGING_DIR}/install_steps.cmake @ONLY CONTENT [[
# Both clients read one machine profile: the bundle's is a link to the administrator's file.
set(link "$ENV{DESTDIR}@VPN_BUNDLE_PROFILE@")
file(REMOVE "${link}")
file(CREATE_LINK "@VPN_MACHINE_PROFILE@" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")

# The folders the programs write into, on the machine itself; the package's postinst makes them
# (a package holds no empty folders).
if("$ENV{DESTDIR}" STREQUAL "")
  file(MAKE_DIRECTORY @VPN_RUN_DIRS_CMAKE@)
endif()

# The service unit names the agent where this install puts it.
set(SCAGENT_PROGRAM "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_SBINDIR@/scagent")
string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
configure_file("@PROJECT_SOURCE_DIR@/packaging/scagent.service.in" "@VPN_PACKAGING_DIR@/${key}/@VPN_SERVICE@" @ONLY)
file(INSTALL "@VPN_PACKAGING_DIR@/${key}/@VPN_SERVICE@" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")

# The bundles' programs stripped as install(TARGETS) strips the others (--strip, the package),
# except one whose detached signature covers its bytes.
if(CMAKE_INSTALL_DO_STRIP)
  foreach(bundle "@VPN_APPLICATIONS_DIR@/Deskgate.app" "@VPN_APPLICATIONS_DIR@/Endscope.app")
    file(GLOB_RECURSE programs "$ENV{DESTDIR}${bundle}/*/MacOS/*" "$ENV{DESTDIR}${bundle}/*/Helpers/*"
         "$ENV{DESTDIR}${bundle}/*/PlugIns/*/Contents/MacOS/*")
    foreach(program IN LISTS programs)
      if(NOT IS_SYMLINK "${program}" AND NOT program MATCHES "[.]sig$" AND NOT EXISTS "${program}.sig")
        execute_process(COMMAND "@CMAKE_STRIP@" "${program}" RESULT_VARIABLE rc ERROR_QUIET)
      endif()
    endforeach()
  endforeach()
endif()

# Set-uid root only when the files can be root's: an install by another user (into DESTDIR)
# keeps them 0755 and says so; the package's postinst sets the bits on the machine.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(f @VPN_SETUID_FILES_CMAKE@)
  set(p "$ENV{DESTDIR}${f}")
  if(NOT EXISTS "${p}" OR IS_SYMLINK "${p}")
    continue()
  endif()
  if(uid STREQUAL "0")
    execute_process(COMMAND chown 0:0 "${p}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "chown root ${p} failed")
    endif()
    file(CHMOD "${p}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE SETUID)
    message(STATUS "Set-uid root: ${p}")
  else()
    message(STATUS "Not root: ${p} installed 0755 without its set-uid bit (chown root:root and chmod 4755 it as root)")
  endif()
endforeach()

# The callers set-gid to their group on the machine itself (no DESTDIR, as root): the group made
# when missing (recorded for the uninstall target); elsewhere the package's postinst does it.
set(group "@VPN_VETTOR_CALLER_GROUP@")
foreach(f @VPN_SETGID_FILES_CMAKE@)
  set(p "$ENV{DESTDIR}${f}")
  if(NOT EXISTS "${p}" OR IS_SYMLINK "${p}")
    continue()
  endif()
  if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT uid STREQUAL "0")
    message(STATUS "Not on the machine as root: ${p} installed 0755 (chown root:${group} and chmod 2755 it as root)")
    continue()
  endif()
  execute_process(COMMAND getent group "${group}" RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    execute_process(COMMAND addgroup --system --quiet "${group}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "addgroup --system ${group} failed")
    endif()
    file(WRITE "@PROJECT_BINARY_DIR@/install_group.txt" "${group}\n")
    message(STATUS "Group made: ${group}")
  endif()
  execute_process(COMMAND chown "0:${group}" "${p}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "chown root:${group} ${p} failed")
  endif()
  file(CHMOD "${p}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE SETGID)
  message(STATUS "Set-gid ${group}: ${p}")
endforeach()

# On the machine itself (no DESTDIR, as root): the service enabled as its [Install] section says
# (the link systemctl enable makes, so systemd need not be there), started where systemd runs,
# and the URL schemes known.
if("$ENV{DESTDIR}" STREQUAL "" AND uid STREQUAL "0")
  set(link "@VPN_SERVICE_WANTS@/@VPN_SERVICE@")
  file(MAKE_DIRECTORY "@VPN_SERVICE_WANTS@")
  file(REMOVE "${link}")
  file(CREATE_LINK "${CMAKE_INSTALL_PREFIX}/lib/systemd/system/@VPN_SERVICE@" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  message(STATUS "Enabled: ${link}")
  if(IS_DIRECTORY /run/systemd/system)
    execute_process(COMMAND systemctl daemon-reload)
    execute_process(COMMAND systemctl restart @VPN_SERVICE@)
  endif()
  find_program(update_desktop_database update-desktop-database)
  if(update_desktop_database)
    execute_process(COMMAND "${update_desktop_database}" -q "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/applications")
  endif()
endif()
]])
install(SCRIPT ${VPN_PACKAGING_DIR}/install_steps.cmake)

# `cmake --build <dir> --target uninstall`: what the last install put down, taken out again.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DVPN_BINARY_DIR=${PROJECT_BINARY_DIR} -DVPN_SERVICE=${VPN_SERVICE}
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  VERBATIM)

# ---- the Debian package ----
vpn_quoted_words(VPN_SETUID_SHELL "'" ${VPN_SETUID_FILES})
vpn_quoted_words(VPN_SETGID_SHELL "'" ${VPN_SETGID_FILES})
vpn_quoted_words(VPN_PURGE_SHELL "'" ${VPN_PURGE_PATHS})
vpn_quoted_words(VPN_USER_PURGE_SHELL "'" ${VPN_USER_PURGE_PATHS})
vpn_quoted_words(VPN_PURGE_PARENTS_SHELL "'" ${VPN_PURGE_PARENTS})
vpn_quoted_words(VPN_RUN_DIRS_SHELL "'" ${VPN_RUN_DIRS})
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${VPN_PACKAGING_DIR}/debian/${script} @ONLY
                 FILE_PERMISSIONS ${VPN_PROGRAM_PERMISSIONS})
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/conffiles.in ${VPN_PACKAGING_DIR}/debian/conffiles @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VPN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "V7 Adivirev")
set(CPACK_PACKAGE_CONTACT "V7 Adivirev <support@v7adivirev.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SSL VPN client: tunnel daemon, command-line and desktop clients, inspector")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The remote-access SSL VPN client for the access gateway: the tunnel daemon"
  "tund (TLS, DTLS, PPP over the gateway's framing), the command-line client"
  "vexcli, the desktop client Deskgate in the tray and the applications menu,"
  "the set-uid posture server vettor, the endpoint inspector Endscope that the"
  "browsers' q7-iqo and q7-vpn links start, and the configuration agent scagent"
  "as a systemd service. The programs live at the paths of the platform they"
  "were written for, under /Applications and /Library.")
set(CPACK_PACKAGE_VERSION ${DESKGATE_VERSION})
# Absolute destinations land in the package's tree only through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the system starts by path or name at run time, besides the libraries it links (tar
# and util-linux are essential, so go unnamed), Qt's image plug-ins for the client's ICNS icons, and
# adduser for the posture server's callers' group.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iproute2, xdg-utils, unzip, ca-certificates, qt5-image-formats-plugins, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dnsmasq-base, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "packagekit-tools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${VPN_PACKAGING_DIR}/debian/postinst ${VPN_PACKAGING_DIR}/debian/prerm ${VPN_PACKAGING_DIR}/debian/postrm
  ${VPN_PACKAGING_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
