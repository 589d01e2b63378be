# What `cmake --install` puts where, relative to any prefix (and DESTDIR), by
# component (package.cmake makes one Debian package of each):
#   game:  bin/janken                    the launcher: makes and enters the player's state
#                                        folder, links the archives there, runs the game
#          libexec/janken/janken         the game, which reads its assets from its working folder
#          share/janken/画像.DXA, サウンド.DXA   the assets, packed at build time by our own packer
#          share/applications, share/metainfo, share/icons/hicolor, share/man/man6
#   tool:  bin/janken-archive, share/man/man1   the packer
#   library, physfs, development: the archive library (cmake/library.cmake)
# Each component's package keeps the copyright and the changelog in
# share/doc/PACKAGE.

set(JANKEN_PACKAGE_game janken)
set(JANKEN_PACKAGE_tool janken-archive)
set(JANKEN_PACKAGE_library libjanken-archive${PROJECT_VERSION_MAJOR})
set(JANKEN_PACKAGE_physfs libjanken-archive-physfs${PROJECT_VERSION_MAJOR})
set(JANKEN_PACKAGE_development libjanken-archive-dev)

set(JANKEN_DATA_DIR ${CMAKE_INSTALL_DATADIR}/janken)
set(JANKEN_GAME_DIR ${CMAKE_INSTALL_LIBEXECDIR}/janken)
set(JANKEN_FULL_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/janken)
set(JANKEN_FULL_GAME_DIR ${CMAKE_INSTALL_FULL_LIBEXECDIR}/janken)
set(janken_data ${CMAKE_SOURCE_DIR}/data)
set(janken_made ${CMAKE_BINARY_DIR}/data)

# The assets as the installed game reads them: one archive per folder, made by the
# packer just built, so that real use goes through the archive reader.
set(janken_archives)
foreach(folder 画像 サウンド)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/${folder}/*)
  set(archive ${janken_made}/${folder}.DXA)
  add_custom_command(OUTPUT ${archive}
    COMMAND janken-archive pack ${CMAKE_SOURCE_DIR}/assets/${folder} ${archive}
    DEPENDS janken-archive ${files}
    COMMENT "Packing ${folder} into ${folder}.DXA" VERBATIM)
  list(APPEND janken_archives ${archive})
endforeach()
add_custom_target(janken_archives ALL DEPENDS ${janken_archives})

# The launcher finds the archives and the game relative to itself.
file(RELATIVE_PATH JANKEN_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${JANKEN_FULL_DATA_DIR})
file(RELATIVE_PATH JANKEN_GAME_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${JANKEN_FULL_GAME_DIR}/janken)
configure_file(${janken_data}/janken.sh.in ${janken_made}/janken @ONLY)

# Files that carry the version; man pages and the changelog gzipped as Debian keeps them.
configure_file(${janken_data}/org.example.janken.metainfo.xml.in
  ${janken_made}/org.example.janken.metainfo.xml @ONLY)
find_program(JANKEN_GZIP gzip REQUIRED)
# The packer's level options in its manual page, from the table of levels: each
# row's name, option and summary as src/archive/levels.hpp writes them.
file(READ ${CMAKE_SOURCE_DIR}/src/archive/levels.hpp janken_levels)
string(REGEX MATCHALL "\\.(name|option|summary) = \"[^\"]*\"" janken_levels "${janken_levels}")
set(JANKEN_LEVEL_OPTIONS "")
set(janken_level_list "")
foreach(field ${janken_levels})
  string(REGEX REPLACE "^\\.([a-z]+) = \"(.*)\"$" "\\1" key "${field}")
  string(REGEX REPLACE "^\\.([a-z]+) = \"(.*)\"$" "\\2" ${key} "${field}")
  if(key STREQUAL "summary")
    string(SUBSTRING "${summary}" 0 1 first)
    string(TOUPPER "${first}" first)
    string(SUBSTRING "${summary}" 1 -1 rest)
    set(sentence "${first}${rest}.")
    if(NOT option STREQUAL "")
      string(REPLACE "-" "\\-" roff_option "${option}")
      string(APPEND JANKEN_LEVEL_OPTIONS ".TP\n.B ${roff_option}\n${sentence}\n")
    endif()
    string(APPEND janken_level_list ".TP\n.B ${name}\n${sentence}\n")
  endif()
endforeach()
string(APPEND JANKEN_LEVEL_OPTIONS ".TP\n.BI \\-\\-level \" name\"\n"
  "Compresses at the level\n.IR name ,\none of:\n.RS\n${janken_level_list}.RE")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/archive/levels.hpp)

foreach(page janken.6 janken-archive.1)
  configure_file(${janken_data}/${page}.in ${janken_made}/${page} @ONLY)
endforeach()
foreach(file janken.6 janken-archive.1 changelog)
  if(file STREQUAL changelog)
    set(source ${janken_data}/changelog)
  else()
    set(source ${janken_made}/${file})
  endif()
  # -n leaves out the name and time, so the bytes depend on the text alone.
  execute_process(COMMAND ${JANKEN_GZIP} -n -9 -c ${source}
    OUTPUT_FILE ${janken_made}/${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${janken_data}/changelog)

install(PROGRAMS ${janken_made}/janken DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
install(TARGETS janken RUNTIME DESTINATION ${JANKEN_GAME_DIR} COMPONENT game)
install(FILES ${janken_archives} DESTINATION ${JANKEN_DATA_DIR} COMPONENT game)
install(FILES ${janken_data}/org.example.janken.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(FILES ${janken_made}/org.example.janken.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)
install(DIRECTORY ${janken_data}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT game)
install(FILES ${janken_made}/janken.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)

install(TARGETS janken-archive RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${janken_made}/janken-archive.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT tool)

foreach(component game tool library physfs development)
  install(FILES ${janken_data}/copyright ${janken_made}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${JANKEN_PACKAGE_${component}} COMPONENT ${component})
endforeach()
