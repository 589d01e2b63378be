# janken-archive: packs a folder into an asset archive; lists, tests, reads,
# extracts and mounts one. Everything but main() and the FUSE glue is a library
# so that the tests and fuzzers can drive the commands' code directly.
set(ARCHIVE_TOOL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/archive_fs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/extract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/folder_stack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/help.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/signals.cpp)
set(ARCHIVE_TOOL_SOURCES ${ARCHIVE_TOOL_SOURCES} PARENT_SCOPE)

add_library(janken_archive_tool STATIC ${ARCHIVE_TOOL_SOURCES})
target_include_directories(janken_archive_tool PUBLIC ${CMAKE_CURRENT_LIST_DIR}/archive_tool)
target_link_libraries(janken_archive_tool PUBLIC janken_archive_writer)

pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(janken-archive
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archive_tool/mount.cpp)
target_link_libraries(janken-archive PRIVATE janken_archive_tool PkgConfig::FUSE3)
# `janken-archive --version` prints the project's version.
target_compile_definitions(janken-archive PRIVATE JANKEN_VERSION="${PROJECT_VERSION}")
