# janken-archive: packs a folder into an asset archive; lists, tests, reads,
# extracts and (on Linux, through FUSE) mounts one. Everything but main() and
# the FUSE glue is a library so that the tests and fuzzers can drive the
# commands' code directly. What touches the system (files, console, signals)
# sits in one folder per system, posix/ or win32/.
if(WIN32)
  set(ARCHIVE_TOOL_SYSTEM win32)
else()
  set(ARCHIVE_TOOL_SYSTEM posix)
endif()
set(tool_dir ${CMAKE_CURRENT_LIST_DIR}/archive_tool)
set(ARCHIVE_TOOL_SOURCES
  ${tool_dir}/check.cpp
  ${tool_dir}/cli.cpp
  ${tool_dir}/disk_entry.cpp
  ${tool_dir}/extract.cpp
  ${tool_dir}/help.cpp
  ${tool_dir}/index.cpp
  ${tool_dir}/list.cpp
  ${tool_dir}/pack.cpp
  ${tool_dir}/progress.cpp
  ${tool_dir}/scan.cpp)
if(WIN32)
  list(APPEND ARCHIVE_TOOL_SOURCES
    ${tool_dir}/win32/console_signals.cpp
    ${tool_dir}/win32/input_tree.cpp
    ${tool_dir}/win32/system.cpp)
else()
  list(APPEND ARCHIVE_TOOL_SOURCES
    ${tool_dir}/posix/archive_fs.cpp
    ${tool_dir}/posix/folder_stack.cpp
    ${tool_dir}/posix/input_tree.cpp
    ${tool_dir}/posix/signals.cpp
    ${tool_dir}/posix/system.cpp)
endif()
set(ARCHIVE_TOOL_SOURCES ${ARCHIVE_TOOL_SOURCES} PARENT_SCOPE)

add_library(janken_archive_tool STATIC ${ARCHIVE_TOOL_SOURCES})
target_include_directories(janken_archive_tool PUBLIC ${tool_dir})
target_link_libraries(janken_archive_tool PUBLIC janken_archive_writer)

if(WIN32)
  # wmain: the arguments arrive as UTF-16 whatever the system's code page.
  add_executable(janken-archive ${tool_dir}/run.cpp ${tool_dir}/win32/main.cpp)
  target_link_libraries(janken-archive PRIVATE janken_archive_tool)
  target_link_options(janken-archive PRIVATE -municode)
else()
  # mount needs FUSE 3; without it the packer is built all the same, minus mount.
  pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
  option(JANKEN_MOUNT "Build janken-archive's mount command (needs libfuse3)" ${FUSE3_FOUND})
  if(JANKEN_MOUNT AND NOT FUSE3_FOUND)
    message(FATAL_ERROR "JANKEN_MOUNT is on but libfuse3 was not found: install libfuse3-dev "
                        "or configure with -DJANKEN_MOUNT=OFF")
  endif()
  if(JANKEN_MOUNT)
    add_executable(janken-archive ${tool_dir}/run.cpp ${tool_dir}/posix/main.cpp
                                  ${tool_dir}/posix/mount.cpp)
    target_link_libraries(janken-archive PRIVATE janken_archive_tool PkgConfig::FUSE3)
  else()
    add_executable(janken-archive ${tool_dir}/run.cpp ${tool_dir}/posix/main.cpp
                                  ${tool_dir}/posix/no_mount.cpp)
    target_link_libraries(janken-archive PRIVATE janken_archive_tool)
  endif()
endif()
# `janken-archive --version` prints the project's version.
target_compile_definitions(janken-archive PRIVATE JANKEN_VERSION="${PROJECT_VERSION}")
