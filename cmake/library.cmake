# libjanken-archive: the archive layer (reading and writing) for other programs,
# behind the C API of include/janken/archive.h. One set of position-independent
# objects, compiled with every symbol hidden, makes both the shared library
# (which exports exactly the functions listed in src/archive_api/exports.map,
# under a version node) and the static one.
#
# libjanken-archive-physfs: the PhysicsFS archiver, a library of its own so that
# the core library does not depend on PhysicsFS. The SDL_RWops adapter is the
# header janken/archive_sdl.h alone.

# The fuzz build compiles the same list again, instrumented.
file(GLOB ARCHIVE_API_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/archive_api/*.cpp)
add_library(janken_archive_objects OBJECT
  ${ARCHIVE_READ_SOURCES} ${ARCHIVE_WRITE_SOURCES} ${ARCHIVE_API_SOURCES})
target_include_directories(janken_archive_objects
  PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
  PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(janken_archive_objects PRIVATE JANKEN_VERSION="${PROJECT_VERSION}")
set_target_properties(janken_archive_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

set(janken_archive_exports ${CMAKE_SOURCE_DIR}/src/archive_api/exports.map)
add_library(janken_archive_shared SHARED $<TARGET_OBJECTS:janken_archive_objects>)
target_link_libraries(janken_archive_shared PRIVATE Threads::Threads)
target_link_options(janken_archive_shared PRIVATE
  -Wl,--version-script=${janken_archive_exports} -Wl,--no-undefined)
set_property(TARGET janken_archive_shared APPEND PROPERTY LINK_DEPENDS ${janken_archive_exports})

add_library(janken_archive_static STATIC $<TARGET_OBJECTS:janken_archive_objects>)
target_link_libraries(janken_archive_static INTERFACE Threads::Threads)

foreach(kind shared static)
  target_include_directories(janken_archive_${kind} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(janken_archive_${kind} PROPERTIES OUTPUT_NAME janken-archive)
endforeach()
set_target_properties(janken_archive_shared PROPERTIES
  EXPORT_NAME archive VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# A C program links the static library with the C++ runtime beside it.
set_target_properties(janken_archive_static PROPERTIES EXPORT_NAME archive_static)
target_link_libraries(janken_archive_static INTERFACE stdc++ m)

# The PhysicsFS archiver, in C on the public API alone.
pkg_check_modules(PHYSFS REQUIRED IMPORTED_TARGET physfs)
add_library(janken_archive_physfs SHARED ${CMAKE_SOURCE_DIR}/src/archive_api/physfs/archiver.c)
target_link_libraries(janken_archive_physfs PUBLIC janken_archive_shared PRIVATE PkgConfig::PHYSFS)
set(janken_physfs_exports ${CMAKE_SOURCE_DIR}/src/archive_api/physfs/exports.map)
target_link_options(janken_archive_physfs PRIVATE
  -Wl,--version-script=${janken_physfs_exports} -Wl,--no-undefined)
set_target_properties(janken_archive_physfs PROPERTIES
  OUTPUT_NAME janken-archive-physfs EXPORT_NAME physfs
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  C_VISIBILITY_PRESET hidden LINK_DEPENDS ${janken_physfs_exports})

# The header's version macros and the project's version are one number.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/janken/archive.h janken_archive_version_lines
  REGEX "^#define JKA_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*_(MAJOR|MINOR|PATCH) ([0-9]+)" "\\2" janken_archive_header_version
  "${janken_archive_version_lines}")
string(REPLACE ";" "." janken_archive_header_version "${janken_archive_header_version}")
if(NOT janken_archive_header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/janken/archive.h says version ${janken_archive_header_version}, "
    "the project ${PROJECT_VERSION}: change JKA_VERSION_MAJOR/MINOR/PATCH with it")
endif()

# ---- Installing: the runtime library, and what building against it needs ----
install(TARGETS janken_archive_shared EXPORT JankenArchiveTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
    NAMELINK_COMPONENT development)
install(TARGETS janken_archive_physfs EXPORT JankenArchiveTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT physfs NAMELINK_COMPONENT development)
install(TARGETS janken_archive_static EXPORT JankenArchiveTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/include/janken/archive.h
  ${CMAKE_SOURCE_DIR}/include/janken/archive_sdl.h
  ${CMAKE_SOURCE_DIR}/include/janken/archive_physfs.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/janken COMPONENT development)

# pkg-config files that find their prefix from where they lie, so that any
# prefix (and the Debian package, built with another) gives the right paths.
set(janken_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH JANKEN_PC_PREFIX /${janken_pc_dir} /)
string(REGEX REPLACE "/$" "" JANKEN_PC_PREFIX "\${pcfiledir}/${JANKEN_PC_PREFIX}")
foreach(pc janken-archive janken-archive-physfs)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${janken_pc_dir} COMPONENT development)
endforeach()

include(CMakePackageConfigHelpers)
set(janken_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/JankenArchive)
install(EXPORT JankenArchiveTargets NAMESPACE JankenArchive:: DESTINATION ${janken_cmake_dir}
  COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/JankenArchiveConfig.cmake.in
  ${CMAKE_BINARY_DIR}/JankenArchiveConfig.cmake INSTALL_DESTINATION ${janken_cmake_dir})
# 1.x serves any program built against 1.y, y <= x.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/JankenArchiveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/JankenArchiveConfig.cmake
  ${CMAKE_BINARY_DIR}/JankenArchiveConfigVersion.cmake
  DESTINATION ${janken_cmake_dir} COMPONENT development)
