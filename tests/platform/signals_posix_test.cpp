#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/test_child.h"

namespace {

struct SignalCase {
  const char* name;
  int signo;
  const char* event;
};

TEST(SignalsTest, EachConsoleSignalCancelsTheRunningChildsContext) {
  const SignalCase cases[] = {
      {"SIGINT", SIGINT, "interrupt"},
      {"SIGQUIT", SIGQUIT, "break"},
      {"SIGHUP", SIGHUP, "close"},
      {"SIGTERM", SIGTERM, "shutdown"},
  };
  for (const auto& c : cases) {
    testchild::Child child = testchild::Spawn({PLATFORM_TEST_HELPER, "signals"});
    ASSERT_EQ(testchild::ReadLine(child), "ready") << c.name;
    ASSERT_EQ(kill(child.pid, c.signo), 0) << c.name;
    EXPECT_EQ(testchild::ReadLine(child), std::string("cancelled ") + c.event) << c.name;
    EXPECT_EQ(testchild::Wait(child), 0) << c.name << ": the process ends normally, not by the signal";
  }
}

TEST(SignalsTest, RepeatedSignalsAreHarmless) {
  testchild::Child child = testchild::Spawn({PLATFORM_TEST_HELPER, "signals"}, {}, /*pipeStdin=*/true);
  ASSERT_EQ(testchild::ReadLine(child), "ready");
  for (int i = 0; i < 5; ++i) kill(child.pid, i % 2 ? SIGTERM : SIGINT);
  auto line = testchild::ReadLine(child);  // either signal may be handled first
  EXPECT_TRUE(line == "cancelled interrupt" || line == "cancelled shutdown") << line.value_or("<none>");
  close(child.in);  // every signal was delivered while the handler was installed
  child.in = -1;
  EXPECT_EQ(testchild::Wait(child), 0);
}

}  // namespace
