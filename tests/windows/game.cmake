# End-to-end tests of janken.exe under Wine on Xvfb (tests/windows/e2e): the
# test driver runs on the host (Python, Xvfb, xdotool, xwd), the game and the
# packer under Wine. Every test works in its own copy of one Wine prefix, made
# by the fixture test e2e-wine.prefix and kept between runs.
include_guard(GLOBAL)

find_program(JANKEN_HOST_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT JANKEN_HOST_PYTHON)
  find_program(JANKEN_HOST_PYTHON NAMES python3 REQUIRED)
endif()
find_program(JANKEN_HOST_CC NAMES cc gcc clang REQUIRED)

set(JANKEN_LINUX_GAME "" CACHE FILEPATH
  "The Linux build's game: the Windows build's screens are compared with its own (optional)")
set(JANKEN_LINUX_ARCHIVE_TOOL "" CACHE FILEPATH
  "The Linux build's janken-archive: janken-archive.exe must make the same bytes (optional)")

# The close button's request (WM_DELETE_WINDOW) comes from the Linux tests'
# helper, built for the host with the host's compiler.
set(janken_close_window ${CMAKE_CURRENT_BINARY_DIR}/close_window)
add_custom_command(OUTPUT ${janken_close_window}
  COMMAND ${JANKEN_HOST_CC} -O2 -Wall -Wextra -o ${janken_close_window}
          ${CMAKE_SOURCE_DIR}/tests/e2e/close_window.c -lX11
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/close_window.c
  COMMENT "Building close_window for the host" VERBATIM)
add_custom_target(janken_host_close_window ALL DEPENDS ${janken_close_window})

set(janken_wine_e2e ${CMAKE_SOURCE_DIR}/tests/windows/e2e)
set(janken_wine_template ${CMAKE_BINARY_DIR}/e2e-wine/template)
add_test(NAME e2e-wine.prefix
  COMMAND ${JANKEN_HOST_PYTHON} ${janken_wine_e2e}/make_prefix.py ${janken_wine_template})
set_tests_properties(e2e-wine.prefix PROPERTIES FIXTURES_SETUP janken_wine_prefix
  LABELS e2e-wine TIMEOUT 300 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")

# Registers one test of a script in tests/windows/e2e, run as
#   script TEST --binary janken.exe --assets ... --close-helper ...
function(janken_wine_e2e_test script test)
  add_test(NAME e2e-wine.${test}
    COMMAND ${JANKEN_HOST_PYTHON} ${janken_wine_e2e}/${script} ${test}
            --binary $<TARGET_FILE:janken> --assets ${CMAKE_SOURCE_DIR}/assets
            --close-helper ${janken_close_window})
  set_tests_properties(e2e-wine.${test} PROPERTIES FIXTURES_REQUIRED janken_wine_prefix
    LABELS e2e-wine TIMEOUT 180)
  set_property(TEST e2e-wine.${test} PROPERTY ENVIRONMENT
    PYTHONDONTWRITEBYTECODE=1
    JANKEN_WINE_TEMPLATE=${janken_wine_template}
    JANKEN_ARCHIVE=$<TARGET_FILE:janken-archive>
    JANKEN_LINUX_GAME=${JANKEN_LINUX_GAME}
    JANKEN_LINUX_ARCHIVE=${JANKEN_LINUX_ARCHIVE_TOOL})
endfunction()

foreach(test window_and_idle each_hand clip_heard close_while_held close_during_clip
             second_copy)
  janken_wine_e2e_test(test_wine_game.py ${test})
endforeach()

# Archives packed by janken-archive.exe in place of the asset folders.
foreach(test archives_only outer_archive)
  janken_wine_e2e_test(test_wine_archives.py ${test})
endforeach()
