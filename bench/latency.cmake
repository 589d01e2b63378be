# Preloaded by key_latency.py so that SDL's disk audio driver writes each mixer
# buffer to its file as it is mixed (no stdio buffering in between).
add_library(unbuffered_audio_file MODULE ${CMAKE_CURRENT_LIST_DIR}/unbuffered_audio_file.c)
target_link_libraries(unbuffered_audio_file PRIVATE ${CMAKE_DL_LIBS})
