# What hostile PNG files cost the decoder of the build's backend. It needs no
# benchmark library, so the Windows build (which has none) makes it too and it
# runs under Wine: `wine png_cost.exe`.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
add_executable(png_cost ${CMAKE_CURRENT_LIST_DIR}/png_cost.cpp)
target_link_libraries(png_cost PRIVATE janken_platform ZLIB::ZLIB)
if(WIN32)
  target_link_libraries(png_cost PRIVATE psapi)
endif()
