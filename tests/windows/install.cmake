# The Windows packages under Wine: cpack makes the zip and the installer from
# this build (the fixture test e2e-wine.packages), then the installer is run
# silently, the installed game started through its shortcut and uninstalled,
# and the zip's game started where it was extracted.
include(${CMAKE_CURRENT_LIST_DIR}/game.cmake)

set(janken_packages ${CMAKE_BINARY_DIR}/e2e-wine/packages)
add_test(NAME e2e-wine.packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
          -B ${janken_packages})
set_tests_properties(e2e-wine.packages PROPERTIES FIXTURES_SETUP janken_packages
  LABELS e2e-wine TIMEOUT 300)

foreach(test installer zip)
  janken_wine_e2e_test(test_wine_install.py ${test})
  set_property(TEST e2e-wine.${test} APPEND PROPERTY FIXTURES_REQUIRED janken_packages)
  set_property(TEST e2e-wine.${test} APPEND PROPERTY ENVIRONMENT
    JANKEN_PACKAGES=${janken_packages} JANKEN_PACKAGE_NAME=${JANKEN_WINDOWS_PACKAGE})
endforeach()
