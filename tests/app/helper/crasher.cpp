// Throws on the main thread (or, with "thread", on another thread) after the crash
// recovery is in place, as the tests of that recovery need.
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash.h"

// Exported (not in an anonymous namespace) so that its name shows in the stack trace.
void __attribute__((noinline)) ThrowFromHere() { throw std::runtime_error("unable to create directory '/x': boom"); }

int main(int argc, char** argv) {
  app::InstallCrashRecovery();
  if (argc > 1 && std::string(argv[1]) == "thread") {
    std::thread t(ThrowFromHere);
    t.join();
    return 5;
  }
  ThrowFromHere();
  return 5;
}
