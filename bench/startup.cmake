# Start-up, memory and idle CPU of the game against the smallest SDL2 program
# that shows a software-drawn window (run by startup_idle.py, not by CTest).
find_package(X11 REQUIRED)
add_executable(small_window ${CMAKE_CURRENT_LIST_DIR}/small_window.c)
target_link_libraries(small_window PRIVATE PkgConfig::SDL2)
add_executable(frame_watch ${CMAKE_CURRENT_LIST_DIR}/frame_watch.c)
target_link_libraries(frame_watch PRIVATE X11::X11 X11::Xext)
