# Install rules and packages. Native tree: `cmake --install` and a .deb of tarnwick-cli; Windows
# tree: one .zip of both programs. Every version comes from project(VERSION).
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers <developers@tarnwick.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tarnwick.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rewrite a text file line by line")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # One folder with everything, as Windows programs are handed out; texts with names Windows opens.
  install(TARGETS Tarnwick tarnwick-cli RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${TARNWICK_HTML_MANUAL} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarnwick-${PROJECT_VERSION}-win32)
  include(CPack)
  return()
endif()

# Three sets: what every install holds; what only a plain `cmake --install` adds (the licence as a
# file of its own, zsh's place under /usr/local); and what only the .deb holds, in Debian's places.
set(doc_dir share/doc/tarnwick-cli)
list(GET TARNWICK_COMPLETIONS 0 bash_completion)
list(GET TARNWICK_COMPLETIONS 1 zsh_completion)
list(GET TARNWICK_COMPLETIONS 2 fish_completion)
install(TARGETS tarnwick-cli RUNTIME DESTINATION bin COMPONENT common)
install(FILES ${TARNWICK_MAN_PAGE}.gz DESTINATION share/man/man1 COMPONENT common)
install(FILES ${bash_completion} DESTINATION share/bash-completion/completions RENAME tarnwick-cli COMPONENT common)
install(FILES ${fish_completion} DESTINATION share/fish/vendor_completions.d COMPONENT common)
install(FILES README.md DESTINATION ${doc_dir} COMPONENT common)

install(FILES LICENSE DESTINATION ${doc_dir} COMPONENT plain)
install(FILES ${zsh_completion} DESTINATION share/zsh/site-functions COMPONENT plain)

# Debian's zsh looks in vendor-completions, not site-functions, under /usr.
install(FILES ${zsh_completion} DESTINATION share/zsh/vendor-completions COMPONENT debian EXCLUDE_FROM_ALL)

# The licence in Debian's machine-readable form, and a changelog, which every package needs.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" permission "${licence}")
string(STRIP "${permission}" permission)
string(REPLACE "\n\n" "\n.\n" permission "${permission}")
string(REPLACE "\n" "\n " permission "${permission}")
set(debian_dir ${CMAKE_BINARY_DIR}/debian)
string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Tarnwick\n"
  "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
  "Source: ${CPACK_PACKAGE_HOMEPAGE_URL}\n\n"
  "Files: *\n"
  "Copyright: 2026 The Tarnwick developers\n"
  "License: Expat\n"
  " ${permission}\n")
# Dated by the file that holds the version.
file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(CONCAT changelog
  "tarnwick-cli (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${release_date}\n")
# Written through a copy that touches the file only when its text changes, so that a new
# configure does not make a new changelog.gz.
foreach(name copyright changelog)
  file(WRITE ${debian_dir}/${name}.new "${${name}}")
  configure_file(${debian_dir}/${name}.new ${debian_dir}/${name} COPYONLY)
endforeach()
add_custom_command(
  OUTPUT ${debian_dir}/changelog.gz
  COMMAND gzip -9nfk ${debian_dir}/changelog
  DEPENDS ${debian_dir}/changelog)
add_custom_target(tarnwick_debian_changelog ALL DEPENDS ${debian_dir}/changelog.gz)
install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz DESTINATION ${doc_dir} COMPONENT debian
  EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick-cli)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL common debian)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tarnwick-cli)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tarnwick-cli reads a text file line by line and, in every line, replaces
the first (or every) occurrence of a text, or of a span between a begin and an
end marker, with a fixed string, with nothing, or with the next line of a
replacement file, read round and round on request. Every other byte comes out
as it went in, as with sed. It reads a file or standard input and writes
standard output or a new or appended file, or edits the file in place, keeping
a backup on request.
.
Matching is byte for byte; files are 8-bit text and are never converted. It
is the command-line form of the Tarnwick dialog for Windows, with dry runs,
statistics and documented exit statuses.")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
