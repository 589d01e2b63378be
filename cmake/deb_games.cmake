# Run by CPack on the staged package, before the .deb is made: Debian keeps the
# commands of games in /usr/games (policy 11.11), while `cmake --install` puts the
# launcher in bin/ like any other program. The launcher finds the archives and
# the game relative to itself, and /usr/games sits beside /usr/bin, so moving it
# is all it takes.
set(usr ${CPACK_TEMPORARY_DIRECTORY}/usr)
if(EXISTS ${usr}/bin/janken)
  file(MAKE_DIRECTORY ${usr}/games)
  file(RENAME ${usr}/bin/janken ${usr}/games/janken)
endif()
