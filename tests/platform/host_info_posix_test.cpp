#include "platform/host_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

// Outside the anonymous namespace so that its name is exported and shows in traces.
void __attribute__((noinline)) DistinctlyNamedFrame(std::string* out) { *out = platform::StackTrace(); }

namespace {

TEST(HostInfoTest, NamesTheRealHost) {
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  std::string machine = u.machine;
  std::string want = machine == "x86_64" ? "amd64" : machine == "aarch64" ? "arm64" : machine;
  EXPECT_EQ(platform::ArchName(), want);
#ifdef __linux__
  EXPECT_EQ(platform::OSName(), "linux");
#endif
}

TEST(HostInfoTest, ToolchainNamesCompilerAndVersion) {
  std::string t = platform::Toolchain();
  EXPECT_NE(t.find(' '), std::string::npos) << t;
  EXPECT_NE(t.find('.'), std::string::npos) << t;
}

TEST(HostInfoTest, StackTraceShowsTheCallingFrames) {
  std::string trace;
  DistinctlyNamedFrame(&trace);
  EXPECT_NE(trace.find("DistinctlyNamedFrame"), std::string::npos) << trace;
}

}  // namespace
