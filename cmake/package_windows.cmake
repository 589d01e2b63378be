# The Windows package: one flat folder that holds everything the game needs,
#   janken.exe, janken-archive.exe   the game and the packer
#   画像.DXA, サウンド.DXA             the assets, packed at build time by the packer just built
#   ipag.ttf, IPA_Font_License_Agreement_v1.0.txt
#                                    the face the texts are drawn in where Windows lacks
#                                    its own, and its licence, which asks to ship it along
#   README.txt                       for players on Windows
# as a zip (`cpack -G ZIP`, run it from any folder the user can write) and as a
# per-user installer (`cpack -G NSIS`, see data/windows/NSIS.template.in);
# `cpack --preset windows` makes both.
set(janken_windows_data ${CMAKE_SOURCE_DIR}/data/windows)
set(janken_windows_made ${CMAKE_BINARY_DIR}/package)

# The game reads its assets from its working folder, and the packaged game
# reads them from archives, so that real use goes through the archive reader.
# The packer runs under the cross build's emulator (Wine).
set(janken_archives)
foreach(folder 画像 サウンド)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/${folder}/*)
  set(archive ${janken_windows_made}/${folder}.DXA)
  add_custom_command(OUTPUT ${archive}
    COMMAND janken-archive pack ${CMAKE_SOURCE_DIR}/assets/${folder} ${archive}
    DEPENDS janken-archive ${files}
    COMMENT "Packing ${folder} into ${folder}.DXA" VERBATIM)
  list(APPEND janken_archives ${archive})
endforeach()
add_custom_target(janken_windows_archives ALL DEPENDS ${janken_archives})

# IPAGothic and the copyright file of Debian's fonts-ipafont-gothic, which
# windows_game.cmake finds. The licence is in that file, in Japanese and in
# English: it is cut out of it into a file of its own.
if(NOT JANKEN_IPA_FONT OR NOT JANKEN_IPA_COPYRIGHT)
  message(FATAL_ERROR "package_windows.cmake needs windows_game.cmake's JANKEN_IPA_FONT and "
                      "JANKEN_IPA_COPYRIGHT")
endif()
file(READ ${JANKEN_IPA_COPYRIGHT} copyright)
if(NOT copyright MATCHES "\nLicense: IPA-1\n(( [^\n]*\n)+)")
  message(FATAL_ERROR "${JANKEN_IPA_COPYRIGHT} holds no IPA-1 licence paragraph")
endif()
string(REGEX REPLACE "(^|\n) \\.?" "\\1" licence "${CMAKE_MATCH_1}")
set(janken_ipa_licence ${janken_windows_made}/IPA_Font_License_Agreement_v1.0.txt)
file(CONFIGURE OUTPUT ${janken_ipa_licence} CONTENT "${licence}" NEWLINE_STYLE CRLF)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${JANKEN_IPA_COPYRIGHT})

set(janken_readme ${janken_windows_made}/README.txt)
configure_file(${janken_windows_data}/README.txt.in ${janken_readme} @ONLY NEWLINE_STYLE CRLF)

install(TARGETS janken janken-archive RUNTIME DESTINATION .)
install(FILES ${janken_archives} ${JANKEN_IPA_FONT} ${janken_ipa_licence} ${janken_readme}
  DESTINATION .)

set(CPACK_PACKAGE_NAME janken)
set(CPACK_PACKAGE_VENDOR "janken developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ジャンケン: rock-paper-scissors against a random opponent")
# The name of both packages (and of the zip's folder), which the tests read too.
set(JANKEN_WINDOWS_PACKAGE janken-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_FILE_NAME ${JANKEN_WINDOWS_PACKAGE})
set(CPACK_PACKAGE_INSTALL_DIRECTORY janken)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY janken)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES ON)
# Our own installer script (NSIS.template.in is looked up in the module path);
# its texts are UTF-8.
list(APPEND CMAKE_MODULE_PATH ${janken_windows_data})
set(CPACK_NSIS_PACKAGE_NAME "ジャンケン (janken)")
set(CPACK_NSIS_DISPLAY_NAME "ジャンケン (janken)")
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS -INPUTCHARSET UTF8)
include(CPack)
