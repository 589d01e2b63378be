# Run by CPack on the staged packages, before the .debs are made: Debian keeps the
# commands of games in /usr/games (policy 11.11), while `cmake --install` puts the
# launcher in bin/ like any other program. The launcher finds the archives and
# the game relative to itself, and /usr/games sits beside /usr/bin, so moving it
# is all it takes. Each component is staged in a folder of its own.
file(GLOB launchers ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/janken
  ${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/janken)
foreach(launcher ${launchers})
  get_filename_component(usr ${launcher} DIRECTORY)
  get_filename_component(usr ${usr} DIRECTORY)
  file(MAKE_DIRECTORY ${usr}/games)
  file(RENAME ${launcher} ${usr}/games/janken)
  # The bin folder held nothing else in the game's package.
  file(GLOB left ${usr}/bin/*)
  if(NOT left)
    file(REMOVE_RECURSE ${usr}/bin)
  endif()
endforeach()
