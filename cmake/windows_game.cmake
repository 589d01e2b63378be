# The game on Windows: the Japanese face it draws with when the system lacks
# "ＭＳ ゴシック" (Wine has none, nor have non-Japanese installs without the
# language pack) goes beside janken.exe with its licence, as the assets do
# (janken_assets). The platform registers it for the game's process alone.
set(JANKEN_FONT_FILE /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf CACHE FILEPATH
  "IPAGothic, shipped beside janken.exe")
set(JANKEN_FONT_LICENCE /usr/share/doc/fonts-ipafont-gothic/copyright CACHE FILEPATH
  "The IPA font licence, shipped beside the font")
foreach(file ${JANKEN_FONT_FILE} ${JANKEN_FONT_LICENCE})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: install fonts-ipafont-gothic")
  endif()
endforeach()

add_custom_command(TARGET janken POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${JANKEN_FONT_FILE}
          $<TARGET_FILE_DIR:janken>/ipag.ttf
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${JANKEN_FONT_LICENCE}
          $<TARGET_FILE_DIR:janken>/ipag-copyright.txt
  COMMENT "Copying IPAGothic and its licence beside the game" VERBATIM)
