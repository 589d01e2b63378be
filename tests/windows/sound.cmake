# The Win32 sound as heard under Wine. ALSA's default PCM is a file plugin over
# a null PCM: each play's stream pipes what it plays into a file of its own in
# capture/, named after the format the device was opened with. Without a
# default PCM Wine has no audio device at all.
set(janken_sound_dir ${CMAKE_CURRENT_BINARY_DIR}/sound)
file(MAKE_DIRECTORY ${janken_sound_dir})
file(WRITE ${janken_sound_dir}/capture.conf
  "pcm.nullsink { type null }\n"
  "pcm.!default { type file slave.pcm \"nullsink\" format \"raw\"\n"
  "  file \"|cat > ${janken_sound_dir}/capture/%r-%c-%b-$$.raw\" }\n")
file(WRITE ${janken_sound_dir}/no_device.conf "pcm.nullsink { type null }\n")

file(GLOB janken_sound_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sound*_test.cpp)
add_executable(sound_capture_tests ${janken_sound_test_sources})
target_link_libraries(sound_capture_tests PRIVATE janken_platform GTest::gtest GTest::gtest_main)

add_test(NAME windows.sound.heard COMMAND sound_capture_tests --gtest_filter=-*WithoutDevice*)
add_test(NAME windows.sound.no_device COMMAND sound_capture_tests --gtest_filter=*WithoutDevice*)
set_tests_properties(windows.sound.heard windows.sound.no_device PROPERTIES
  WORKING_DIRECTORY ${janken_sound_dir} LABELS windows TIMEOUT 300)
set_tests_properties(windows.sound.heard PROPERTIES
  ENVIRONMENT ALSA_CONFIG_PATH=${janken_sound_dir}/capture.conf)
set_tests_properties(windows.sound.no_device PROPERTIES
  ENVIRONMENT ALSA_CONFIG_PATH=${janken_sound_dir}/no_device.conf)
