#include "app/crash.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/process_end.h"
#include "redact/redact.h"
#include "logging/log.h"
#include "platform/host_info.h"

namespace app {
namespace {

// The thread that installed the recovery, and the handler it replaced.
std::thread::id g_mainThread;
std::terminate_handler g_previous = nullptr;

[[noreturn]] void OnTerminate() {
  if (std::this_thread::get_id() != g_mainThread) {
    // Not recovered; a service manager still learns the stop before the abort.
    TheProcessEnd().Report(kExitCrash);
    if (g_previous) g_previous();
    std::abort();
  }
  std::exception_ptr ep = std::current_exception();
  std::string what = ep ? DescribeException(ep) : "terminate called without an active exception";
  logging::Error("Discovery panic", {{"error", core::RedactText(what)}, {"stacktrace", platform::StackTrace()}});
  TheProcessEnd().End(kExitCrash);
  std::abort();  // not reached
}

}  // namespace

std::string DescribeException(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

void InstallCrashRecovery() {
  platform::DisableCrashDialogs();
  g_mainThread = std::this_thread::get_id();
  g_previous = std::set_terminate(OnTerminate);
}

}  // namespace app
