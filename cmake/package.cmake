# `cpack -G DEB` in the build folder makes the Debian packages of what `cmake --install`
# installs, under /usr, one per component (install.cmake names them), split as Debian
# splits a program and its library:
#   janken                     the game, with its command in /usr/games
#   janken-archive             the packer
#   libjanken-archive1         the shared library (named for its SONAME)
#   libjanken-archive-physfs1  the PhysicsFS archiver
#   libjanken-archive-dev      headers, the static library, pkg-config and CMake files
# Dependencies on system libraries come from dpkg-shlibdeps; those between our own
# packages are exact versions. Stated by hand, as no binary links to them: the game
# depends on IPAGothic, the face its layout is drawn in (without a Japanese font
# every text is boxes), and the packer recommends fuse3, whose fusermount3 lets
# `janken-archive mount` mount and unmount as a user.
set(CPACK_PACKAGE_NAME janken)
set(CPACK_PACKAGE_VENDOR "janken developers")
set(CPACK_PACKAGE_CONTACT "janken developers <janken@example.org>")
# Each package's description starts with its own synopsis; CPack would put the
# project's summary before it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_games.cmake)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for each package with a shared library; a program built against
# 1.x needs 1.x or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game tool library physfs development)
set(janken_exactly "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_GAME_PACKAGE_NAME ${JANKEN_PACKAGE_game})
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-ipafont-gothic")
set(CPACK_DEBIAN_GAME_PACKAGE_SUGGESTS "${JANKEN_PACKAGE_tool}")
set(CPACK_DEBIAN_GAME_DESCRIPTION "rock-paper-scissors game against a random opponent
A small game in a window, with all its text in Japanese: hold and release
1 (rock), 2 (scissors) or 3 (paper) and the opponent throws at random. Each
throw shows both hands, speaks its result and counts wins, draws and losses.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${JANKEN_PACKAGE_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "fuse3")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "packer for the asset archives of the janken game
janken-archive packs a folder into an asset archive (.DXA), the format the
janken game reads its pictures and sounds from, and lists, tests, reads,
extracts and mounts such archives.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${JANKEN_PACKAGE_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The symbols file lists every exported function with the version that brought
# it; the trigger runs ldconfig once the package is unpacked.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/${JANKEN_PACKAGE_library}/symbols
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library to read and write janken asset archives
libjanken-archive reads the asset archives (.DXA) of the janken game (looking
paths up, listing folders, reading files as streams or whole) and writes
them, through a small C API.")

set(CPACK_DEBIAN_PHYSFS_PACKAGE_NAME ${JANKEN_PACKAGE_physfs})
set(CPACK_DEBIAN_PHYSFS_PACKAGE_SECTION libs)
# dpkg-shlibdeps finds the core library in the build tree, but no package
# information for it there: that dependency is stated here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PHYSFS_PACKAGE_DEPENDS "${JANKEN_PACKAGE_library} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PHYSFS_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/${JANKEN_PACKAGE_physfs}/symbols
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PHYSFS_DESCRIPTION "PhysicsFS archiver for janken asset archives
libjanken-archive-physfs lets a program that uses PhysicsFS mount the asset
archives (.DXA) of the janken game as it mounts a .zip file.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${JANKEN_PACKAGE_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${JANKEN_PACKAGE_library} ${janken_exactly}, ${JANKEN_PACKAGE_physfs} ${janken_exactly}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "libphysfs-dev, libsdl2-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for libjanken-archive
The header janken/archive.h with its manual, the SDL_RWops adapter
janken/archive_sdl.h, the PhysicsFS archiver's header, the static library,
and the pkg-config and CMake package files.")
include(CPack)
