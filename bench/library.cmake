# libjanken-archive through PhysicsFS: the game's assets from a .DXA through
# the archiver, against the same files from a .zip through PhysicsFS's own.
if(TARGET janken_archive_physfs)
  add_executable(physfs_archiver_bench ${CMAKE_CURRENT_LIST_DIR}/physfs_archiver.cpp)
  target_link_libraries(physfs_archiver_bench PRIVATE janken_archive_physfs PkgConfig::PHYSFS
    benchmark::benchmark)
  target_compile_definitions(physfs_archiver_bench PRIVATE
    JANKEN_ASSETS_DIR="${CMAKE_SOURCE_DIR}/assets")
endif()
