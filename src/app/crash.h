// Last-resort recovery of a crash on the main thread.
#pragma once

#include <exception>
#include <string>

namespace app {

// From now on, an exception escaping the calling thread (the main thread) is logged
// as "Discovery panic" at error level with "error" and "stacktrace" (the stack where
// it was thrown), and the process ends with kExitCrash (after the last report of
// TheProcessEnd). Other threads keep the default (the process aborts) after that report.
void InstallCrashRecovery();

// The text of an exception: what() for a standard exception, else a description.
std::string DescribeException(std::exception_ptr ep);

}  // namespace app
