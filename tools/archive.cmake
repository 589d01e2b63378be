# janken-archive: packs a folder into an asset archive, lists and extracts one.
add_executable(janken-archive ${CMAKE_CURRENT_LIST_DIR}/archive_tool/main.cpp)
target_link_libraries(janken-archive PRIVATE janken_archive_writer)
# `janken-archive --version` prints the project's version.
target_compile_definitions(janken-archive PRIVATE JANKEN_VERSION="${PROJECT_VERSION}")
