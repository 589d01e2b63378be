# The platform's unit tests: the shared ones (this folder) against the backend
# being built, that backend's own (sdl/, win32/ or headless/), and on POSIX
# systems what every backend there shares (posix/). The PNG writer of the
# fixtures uses zlib alone, so that it is the same on every system.
set(platform_test_folders ${CMAKE_CURRENT_LIST_DIR}/*.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/${JANKEN_BACKEND}/*.cpp)
if(NOT WIN32)
  list(APPEND platform_test_folders ${CMAKE_CURRENT_LIST_DIR}/posix/*.cpp)
endif()
file(GLOB platform_test_sources CONFIGURE_DEPENDS ${platform_test_folders})
add_executable(platform_tests ${platform_test_sources})
target_include_directories(platform_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                                  ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # no zlib1.dll to ship with a test
endif()
find_package(ZLIB REQUIRED)
target_link_libraries(platform_tests PRIVATE janken_platform ZLIB::ZLIB GTest::gtest
                                             GTest::gtest_main)

if(NOT WIN32)
  if(JANKEN_BACKEND STREQUAL "sdl")
    target_link_libraries(platform_tests PRIVATE PkgConfig::SDL2)
  endif()
  janken_register_gtests(platform_tests PROPERTIES LABELS unit)
  return()
endif()

# On Windows the platform finds IPAGothic beside the program, as the game does.
add_custom_command(TARGET platform_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${JANKEN_IPA_FONT}
          $<TARGET_FILE_DIR:platform_tests>/ipag.ttf
  VERBATIM)

# Under Wine, on an X display and in a Wine session of their own (the fixture
# starts both). The tests start the platform, and so open the one window a
# session allows: they run one at a time.
set(platform_wine ${CMAKE_CURRENT_BINARY_DIR}/platform-wine)
set(wine_display ${CMAKE_CURRENT_LIST_DIR}/win32/wine-display)
set_target_properties(platform_tests PROPERTIES
  CROSSCOMPILING_EMULATOR "${wine_display};run;${platform_wine}")
add_test(NAME platform-wine.start COMMAND ${wine_display} start ${platform_wine})
add_test(NAME platform-wine.stop COMMAND ${wine_display} stop ${platform_wine})
set_tests_properties(platform-wine.start PROPERTIES FIXTURES_SETUP platform_wine
  LABELS unit TIMEOUT 120)
set_tests_properties(platform-wine.stop PROPERTIES FIXTURES_CLEANUP platform_wine LABELS unit)
janken_register_gtests(platform_tests
  PROPERTIES LABELS unit FIXTURES_REQUIRED platform_wine RESOURCE_LOCK platform_window TIMEOUT 900)

# The shipped font found beside a program whose path is longer than MAX_PATH.
add_test(NAME platform-wine.long_path
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/win32/long-path-copy ${platform_wine}
          $<TARGET_FILE:platform_tests> $<TARGET_FILE_DIR:platform_tests>/ipag.ttf
          --gtest_filter=FontWin32.TheShippedFileIsFoundBesideTheProgram)
set_tests_properties(platform-wine.long_path PROPERTIES LABELS unit
  FIXTURES_REQUIRED platform_wine RESOURCE_LOCK platform_window TIMEOUT 120)
