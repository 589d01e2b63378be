# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install`
# installs, under /usr, with the janken command in /usr/games. Its dependencies come
# from dpkg-shlibdeps. Recommended by hand, as no binary links to them: the Japanese
# font (without it the game runs but draws no text) and fuse3, whose fusermount3
# lets `janken-archive mount` mount and unmount as a user.
set(CPACK_PACKAGE_NAME janken)
set(CPACK_PACKAGE_VENDOR "janken developers")
set(CPACK_PACKAGE_CONTACT "janken developers <janken@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rock-paper-scissors game against a random opponent")
set(CPACK_PACKAGE_DESCRIPTION "A small game in a window, with all its text in Japanese: hold and release
1 (rock), 2 (scissors) or 3 (paper) and the opponent throws at random. Each
throw shows both hands, speaks its result and counts wins, draws and losses.

Also contains janken-archive, which packs, lists, tests, extracts and
mounts the game's asset archives.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_games.cmake)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, fuse3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
