# The asset file layer: the fourteen assets from loose files, from archives and
# from a zip through PhysicsFS, raw and through the platform's loaders.
pkg_check_modules(PHYSFS REQUIRED IMPORTED_TARGET physfs)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
add_executable(file_layer_bench ${CMAKE_CURRENT_LIST_DIR}/file_layer_assets.cpp)
target_link_libraries(file_layer_bench PRIVATE janken_platform janken_archive_writer PkgConfig::PHYSFS PkgConfig::ZLIB
  benchmark::benchmark)
target_compile_definitions(file_layer_bench PRIVATE JANKEN_ASSETS_DIR="${CMAKE_SOURCE_DIR}/assets")
