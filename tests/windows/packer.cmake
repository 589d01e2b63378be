# janken-archive.exe against the Linux packer, under Wine (tests/windows/packer.sh):
# byte-identical archives and each extracting the other's, and Ctrl+C during
# a pack. Set JANKEN_LINUX_ARCHIVE_TOOL to the Linux build's packer for the
# round trip; without it that test is skipped.
include_guard(GLOBAL)

set(JANKEN_LINUX_ARCHIVE_TOOL "" CACHE FILEPATH
  "The Linux build's janken-archive: janken-archive.exe must make the same bytes (optional)")

set(janken_packer_script ${CMAKE_CURRENT_LIST_DIR}/packer.sh)
set(janken_wine_run ${CMAKE_SOURCE_DIR}/scripts/wine-run)

add_test(NAME packer.round-trip
  COMMAND sh ${janken_packer_script} round-trip "${JANKEN_LINUX_ARCHIVE_TOOL}"
          $<TARGET_FILE:janken-archive> ${janken_wine_run}
          ${CMAKE_BINARY_DIR}/packer-tests/round-trip)
add_test(NAME packer.interrupt
  COMMAND sh ${janken_packer_script} interrupt $<TARGET_FILE:janken-archive> ${janken_wine_run}
          ${CMAKE_BINARY_DIR}/packer-tests/interrupt)
set_tests_properties(packer.round-trip packer.interrupt PROPERTIES
  LABELS "windows;packer" SKIP_RETURN_CODE 77 TIMEOUT 300
  # Wine's prefix is the build's own (scripts/wine-run), shared by the tests.
  ENVIRONMENT "JANKEN_WINEPREFIX=${CMAKE_BINARY_DIR}/wine")
