#include "platform/processes.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/posix_child.h"
#include "common/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using Child = PosixChild;

std::string currentAccount() {
  struct passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "";
}

const Process* find(const std::vector<std::unique_ptr<Process>>& list, int64_t pid) {
  for (const auto& p : list) {
    if (p->Pid() == pid) return p.get();
  }
  return nullptr;
}

TEST(ProcessLister, ReadsARenamedProgram) {
  TempDir dir;
  fs::path exe = fs::path(dir.Path()) / "modelhost-agent";
  fs::copy_file("/bin/sleep", exe);
  Child child({exe.string(), "30"});
  ASSERT_GT(child.pid, 0);

  auto lister = NewSystemProcessLister();
  auto ctx = core::Context::Background();
  // The child has exec'd once its executable link names the copy and its arguments
  // are in place (the kernel switches the link a moment before it sets them up).
  std::string name, args;
  for (int i = 0; i < 1000 && (name != "modelhost-agent" || args.empty()); ++i) {
    if (i) ::usleep(10000);
    auto list = lister->List(ctx);
    ASSERT_TRUE(list.ok()) << list.error().Text();
    const Process* p = find(*list, child.pid);
    ASSERT_NE(p, nullptr);
    auto n = p->Name(ctx);
    if (n.ok()) name = *n;
    auto c = p->Cmdline(ctx);
    if (c.ok()) args = *c;
  }
  ASSERT_EQ(name, "modelhost-agent");

  auto list = lister->List(ctx);
  ASSERT_TRUE(list.ok());
  const Process* p = find(*list, child.pid);
  ASSERT_NE(p, nullptr);
  auto cmd = p->Cmdline(ctx);
  ASSERT_TRUE(cmd.ok()) << cmd.error().Text();
  EXPECT_EQ(*cmd, exe.string() + " 30");
  auto path = p->Exe(ctx);
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(*path, exe.string());
  auto user = p->Username(ctx);
  ASSERT_TRUE(user.ok()) << user.error().Text();
  EXPECT_EQ(*user, currentAccount());

  // Listed in identifier order, this test among them.
  EXPECT_NE(find(*list, ::getpid()), nullptr);
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1]->Pid(), (*list)[i]->Pid());
}

TEST(ProcessLister, VanishedProcessCannotBeRead) {
  Child child({"/bin/sleep", "30"});
  ASSERT_GT(child.pid, 0);
  auto lister = NewSystemProcessLister();
  auto ctx = core::Context::Background();
  auto list = lister->List(ctx);
  ASSERT_TRUE(list.ok());
  const Process* p = find(*list, child.pid);
  ASSERT_NE(p, nullptr);
  child.Stop();
  EXPECT_FALSE(p->Name(ctx).ok());
  EXPECT_FALSE(p->Cmdline(ctx).ok());
  EXPECT_FALSE(p->Exe(ctx).ok());
  EXPECT_FALSE(p->Username(ctx).ok());
}

TEST(ProcessLister, EndedContext) {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  auto lister = NewSystemProcessLister();
  auto list = lister->List(ctx);
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(list.error().Is(core::ErrCanceled()));
}

TEST(ProcessLister, EveryProcessAnswersWithoutCrashing) {
  auto lister = NewSystemProcessLister();
  auto ctx = core::Context::Background();
  auto list = lister->List(ctx);
  ASSERT_TRUE(list.ok());
  ASSERT_FALSE(list->empty());
  for (const auto& p : *list) {
    // Kernel threads and other users' processes may refuse some queries.
    (void)p->Name(ctx);
    (void)p->Cmdline(ctx);
    (void)p->Exe(ctx);
    (void)p->Username(ctx);
  }
  auto self = find(*list, ::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(*self->Username(ctx), currentAccount());
}

}  // namespace
}  // namespace platform
