# The archive block coder against LZ4 (liblz4) and memcpy on the same corpus.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
add_executable(archive_bench ${CMAKE_CURRENT_LIST_DIR}/archive_codec.cpp)
target_link_libraries(archive_bench PRIVATE janken_archive_writer PkgConfig::LZ4 benchmark::benchmark)
target_compile_definitions(archive_bench PRIVATE JANKEN_ASSETS_DIR="${CMAKE_SOURCE_DIR}/assets")

# The streaming block decoder against decoding whole blocks.
add_executable(archive_stream_bench ${CMAKE_CURRENT_LIST_DIR}/archive_stream_decode.cpp)
target_link_libraries(archive_stream_bench PRIVATE janken_archive_writer benchmark::benchmark)
