// The single-instance rule's second half on Windows: a copy still starting
// (its window not made yet) holds the named mutex, and that too stops a copy.
// (lifecycle_test.cpp tries a copy whose window is there.) And the settings
// the running platform holds are given back at shutdown.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ScratchDirectory;

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(Instance, CopyStillStartingHoldsTheMutexAndStopsAnother) {
  ScratchDirectory dir;
  EXPECT_EQ(LockPath(), "Local\\D123987X");
  HANDLE starting = CreateMutexW(nullptr, TRUE, Wide(LockPath()).c_str());
  ASSERT_NE(starting, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(InitPlatform(), -1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("a copy is already running"), std::string::npos) << said;
  EXPECT_EQ(FindWindowW(L"D123987X", nullptr), nullptr) << "no window of the second copy";
  EXPECT_EQ(ShutdownPlatform(), 0);
  CloseHandle(starting);
  ASSERT_EQ(InitPlatform(), 0) << "once the other copy is gone";
  ShutdownPlatform();
}

TEST(Instance, ScreenSaverIsOffWhileRunningAndBackAfterwards) {
  ScratchDirectory dir;
  // Under Wine the first window of a process loads the display driver, which
  // reads the settings afresh: that happens here, before the test sets one.
  HWND first =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  BOOL before = FALSE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &before, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0));
  ASSERT_EQ(InitPlatform(), 0);
  BOOL active = TRUE;
  SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  EXPECT_FALSE(active);
  ShutdownPlatform();
  SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  EXPECT_TRUE(active);
  SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, before, nullptr, 0);
  DestroyWindow(first);
}

}  // namespace
}  // namespace platform
