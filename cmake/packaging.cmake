# What `cmake --install` puts where, and the packages CPack makes of it: on
# Linux a Debian package, in the MinGW-w64 build a zip for Windows.
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-release -j2 && (cd build-release && cpack)

set(CPACK_PACKAGE_NAME tintbeacon)
set(CPACK_PACKAGE_VENDOR "Tintbeacon developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "chat-relay bot for a 3D virtual world, with its world server and avatar client")
set(CPACK_PACKAGE_CONTACT "Tintbeacon maintainers <maintainers@tintbeacon.invalid>")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The zip: the programs, a README for Windows and the operator's sections of
  # README.md (UTF-8 with a byte order mark, CR LF, plain text).
  install(TARGETS tintbeacon tintbeacon-world tintbeacon-avatar tintbeacon-citizens
          RUNTIME DESTINATION .)
  configure_file(packaging/windows/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  set(full_readme ${CMAKE_BINARY_DIR}/packaging/README-full.txt)
  add_custom_command(OUTPUT ${full_readme}
                     COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/README.md
                             -DOUTPUT=${full_readme} -DVERSION=${PROJECT_VERSION}
                             -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/operator_readme.cmake
                     DEPENDS README.md cmake/operator_readme.cmake
                     COMMENT "Writing README-full.txt from README.md")
  add_custom_target(tintbeacon_full_readme ALL DEPENDS ${full_readme})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt ${full_readme} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tintbeacon-${PROJECT_VERSION}-windows-x86_64)
  # No folder of its own in the zip: README.txt says to unpack it into
  # C:\Tintbeacon, and its commands name the programs there, whatever the
  # version (and Explorer's "Extract All" would otherwise nest two folders).
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

# The units, the rotation rule and the service document name the paths of the
# install: they are written when installing, for the prefix given then
# (cmake --install --prefix, or CPack's), by cmake/install_configured.cmake.
install(CODE "
  set(TINTBEACON_SOURCE_DIR \"${CMAKE_CURRENT_SOURCE_DIR}\")
  set(TINTBEACON_WRITTEN_DIR \"${CMAKE_BINARY_DIR}/packaging/installed\")
  set(TINTBEACON_RELATIVE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TINTBEACON_RELATIVE_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(TINTBEACON_RELATIVE_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
  set(TINTBEACON_RELATIVE_LOCALSTATEDIR \"${CMAKE_INSTALL_LOCALSTATEDIR}\")
")
install(SCRIPT cmake/install_configured.cmake)

# The documents and manual pages, the same for every prefix. Debian keeps the
# change log and the manual pages compressed, with no time stamp in the gzip
# header so that two builds give the same bytes.
set(generated ${CMAKE_BINARY_DIR}/packaging)
set(TINTBEACON_MAINTAINER ${CPACK_PACKAGE_CONTACT})
configure_file(packaging/debian/changelog.in ${generated}/changelog @ONLY)
set(compressed ${generated}/changelog)
# The manual pages are written by help2man from each program's own --help
# and --version, so that they say what the programs do; the sections help2man
# cannot know (the environment, the files, the exit status, see also) come
# from packaging/man/PROGRAM.h2m. help2man runs each program through a
# wrapper that puts its --help in the shape help2man reads (help-lines.awk).
# The date is the last commit's (or SOURCE_DATE_EPOCH's), not the build's.
find_program(HELP2MAN help2man)
set(manual_pages)
if(HELP2MAN)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(page_epoch $ENV{SOURCE_DATE_EPOCH})
  else()
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                    OUTPUT_VARIABLE page_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(page_environment LC_ALL=C.UTF-8)
  if(page_epoch)
    list(APPEND page_environment SOURCE_DATE_EPOCH=${page_epoch})
  endif()
  set(man_source ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man)
  foreach(page tintbeacon tintbeacon-world tintbeacon-avatar tintbeacon-citizens)
    set(wrapper ${generated}/man/help/${page})
    file(GENERATE OUTPUT ${wrapper}
         CONTENT "#!/bin/sh\n\"$<TARGET_FILE:${page}>\" \"$@\" | awk -v program=${page} -f \"${man_source}/help-lines.awk\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    add_custom_command(
      OUTPUT ${generated}/man/${page}.1
      COMMAND ${CMAKE_COMMAND} -E env ${page_environment}
              ${HELP2MAN} --no-info --locale=C.UTF-8 --include=${man_source}/${page}.h2m
              --output=${generated}/man/${page}.1 ${wrapper}
      DEPENDS ${page} ${man_source}/${page}.h2m ${man_source}/help-lines.awk
      COMMENT "Writing the manual page of ${page} with help2man")
    list(APPEND compressed ${generated}/man/${page}.1)
    list(APPEND manual_pages ${generated}/man/${page}.1.gz)
  endforeach()
else()
  message(STATUS "help2man not found: no manual pages (tools/install-deps.sh --package installs it)")
endif()
set(compressed_outputs)
foreach(file ${compressed})
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${file}
                     COMMENT "Compressing ${file}")
  list(APPEND compressed_outputs ${file}.gz)
endforeach()
add_custom_target(tintbeacon_compressed_docs ALL DEPENDS ${compressed_outputs})

install(TARGETS tintbeacon tintbeacon-world tintbeacon-avatar tintbeacon-citizens
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The installed README tells only what holds for the installed programs:
# packaging/README.md, then the sections of the source tree's README.md about
# using the bot (neither builds, tests nor pictures, which are not installed).
set(readme_sections "Users' commands and their rights|Configuration|Output|Rotating chat.txt")
add_custom_command(
  OUTPUT ${generated}/README.md
  COMMAND sh -c "awk -v \"keep=$1\" -f \"$2\" \"$3\" >\"$4\"" sh
          "${readme_sections}"
          ${CMAKE_CURRENT_SOURCE_DIR}/packaging/installed-readme.awk ${CMAKE_CURRENT_SOURCE_DIR}/README.md
          ${generated}/README.md.part
  COMMAND sh -c "cat \"$1\" \"$2\" >\"$3\"" sh ${CMAKE_CURRENT_SOURCE_DIR}/packaging/README.md
          ${generated}/README.md.part ${generated}/README.md
  DEPENDS packaging/README.md packaging/installed-readme.awk README.md
  COMMENT "Writing the installed README"
  VERBATIM)
add_custom_target(tintbeacon_installed_readme ALL DEPENDS ${generated}/README.md)
install(FILES ${generated}/README.md docs/world-protocol.md packaging/debian/copyright
              ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(manual_pages)
  install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package always installs under /usr, whatever the build's own
# prefix: the bot's directory is then /var/lib/tintbeacon and the rotation
# rule /etc/logrotate.d/tintbeacon, the world's citizens file
# /etc/tintbeacon/citizens, which its maintainer scripts name.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(TINTBEACON_STATE_DIR /var/lib/tintbeacon)
set(TINTBEACON_CONFIG_DIR /etc/tintbeacon)
configure_file(packaging/debian/postinst.in ${generated}/debian/postinst @ONLY)
file(WRITE ${generated}/debian/conffiles "/etc/logrotate.d/tintbeacon\n")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from dpkg-shlibdeps; adduser makes the user.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The bot logs into one world, stands at a fixed spot and relays every public
chat line it hears, in the speaker's chosen color, to the avatars beyond
hearing range. The package holds the bot (tintbeacon), its own world server
(tintbeacon-world) with the tool that keeps its citizens file
(tintbeacon-citizens), and an avatar client (tintbeacon-avatar), with service
units for the bot and the world and a rotation rule for the bot's chat log.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${generated}/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postrm ${generated}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The filters behind the installed README and manual pages, and the units'
# sandbox as systemd-analyze rates it.
if(TINTBEACON_TESTS)
  add_test(NAME installed_documents
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/documents_test.sh
                   ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(installed_documents PROPERTIES SKIP_RETURN_CODE 77 LABELS packaging TIMEOUT 60)
endif()
