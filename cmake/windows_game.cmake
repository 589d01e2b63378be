# The game on Windows: the Japanese face it draws with when the system lacks
# "ＭＳ ゴシック" (Wine has none, nor have installs without the Japanese
# language pack) goes beside janken.exe with the file that holds its licence,
# as the assets do (janken_assets). The platform registers it for the game's
# process alone. The package (package_windows.cmake) ships the same file.
find_file(JANKEN_IPA_FONT ipag.ttf PATHS /usr/share/fonts/opentype/ipafont-gothic
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_file(JANKEN_IPA_COPYRIGHT copyright PATHS /usr/share/doc/fonts-ipafont-gothic
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_custom_command(TARGET janken POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${JANKEN_IPA_FONT}
          $<TARGET_FILE_DIR:janken>/ipag.ttf
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${JANKEN_IPA_COPYRIGHT}
          $<TARGET_FILE_DIR:janken>/ipag-copyright.txt
  COMMENT "Copying IPAGothic and its licence beside the game" VERBATIM)
