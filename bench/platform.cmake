# One frame's drawing on the back buffer against a memcpy of the same size.
add_executable(platform_bench ${CMAKE_CURRENT_LIST_DIR}/platform_frame.cpp)
target_link_libraries(platform_bench PRIVATE janken_platform PkgConfig::PNG benchmark::benchmark)
