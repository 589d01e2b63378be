// A crash in a test must end the test, never wait on an error dialog.
#include <windows.h>

namespace platform_test {
namespace {

const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

}  // namespace
}  // namespace platform_test
