// The Windows implementations of the system facilities, run for real (under Wine in CI).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/context.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/host_info.h"
#include "platform/instance_lock.h"
#include "platform/internal/wide.h"
#include "platform/internal/win_cmdline.h"
#include "platform/localtime.h"
#include "platform/machine.h"
#include "platform/net.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/service.h"

namespace platform {
namespace {

using internal::Narrow;
using internal::Widen;

std::string UniqueName(const char* what) {
  return std::string("TavenrickTest") + what + std::to_string(GetCurrentProcessId());
}

TEST(InstanceLockWinTest, HeldThenHeldByOtherThenFree) {
  const std::string name = UniqueName("Mutex");
  auto first = NewInstanceLock(name);
  ASSERT_FALSE(first->Open());
  core::Error err;
  ASSERT_EQ(first->TryAcquire(err), LockAttempt::kHeld);
  // Ownership is per thread: another thread stands for another process.
  LockAttempt seen = LockAttempt::kFailed;
  std::thread([&] {
    auto second = NewInstanceLock(name);
    ASSERT_FALSE(second->Open());
    core::Error e;
    seen = second->TryAcquire(e);
    second->Release();
  }).join();
  EXPECT_EQ(seen, LockAttempt::kHeldByOther);
  first->Release();
  std::thread([&] {
    auto third = NewInstanceLock(name);
    ASSERT_FALSE(third->Open());
    core::Error e;
    seen = third->TryAcquire(e);
    third->Release();
  }).join();
  EXPECT_EQ(seen, LockAttempt::kHeld);
}

TEST(InstanceLockWinTest, AnAbandonedMutexIsTaken) {
  const std::string name = UniqueName("Abandoned");
  // The owner thread ends without releasing (its handle stays open so the mutex lives).
  HANDLE keep = CreateMutexW(nullptr, FALSE, Widen("Global\\" + name).c_str());
  ASSERT_NE(keep, nullptr);
  std::thread([&] { WaitForSingleObject(keep, 0); }).join();
  auto lock = NewInstanceLock(name);
  ASSERT_FALSE(lock->Open());
  core::Error err;
  EXPECT_EQ(lock->TryAcquire(err), LockAttempt::kAbandoned);
  lock->Release();
  CloseHandle(keep);
}

TEST(RegistryWinTest, ProfileListAndMachineGuid) {
  const std::string profiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  auto ids = RegistrySubKeys(RegistryRoot::kLocalMachine, profiles);
  ASSERT_TRUE(ids.ok()) << ids.error().Text();
  ASSERT_FALSE(ids->empty());
  bool sawUserPath = false;
  for (const auto& id : *ids) {
    EXPECT_EQ(id.rfind("S-1-5-", 0), 0u) << id;
    auto path = RegistryReadString(RegistryRoot::kLocalMachine, profiles + "\\" + id, "ProfileImagePath");
    if (!path.ok()) continue;
    std::string value = path->value;
    if (path->expandable) {
      auto expanded = ExpandEnvironmentReferences(value);
      ASSERT_TRUE(expanded.ok());
      value = *expanded;
    }
    EXPECT_EQ(value.find('%'), std::string::npos) << value;
    sawUserPath = sawUserPath || IsAbsolutePath(value);
  }
  EXPECT_TRUE(sawUserPath);
  auto id = MachineID();
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(id->size(), 36u) << *id;  // a GUID in its usual text form

  auto missing = RegistrySubKeys(RegistryRoot::kLocalMachine, "SOFTWARE\\NoSuchVendorForTests\\Nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
  auto notString = RegistryReadString(RegistryRoot::kLocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                      "NoSuchValueForTests");
  EXPECT_FALSE(notString.ok());
}

TEST(RegistryWinTest, ExpandsEnvironmentReferences) {
  SetEnv("TAVENRICK_TEST_VAR", std::string("Zoë"));
  auto v = ExpandEnvironmentReferences("C:\\Users\\%TAVENRICK_TEST_VAR%\\%NO_SUCH_VAR_FOR_TESTS%");
  SetEnv("TAVENRICK_TEST_VAR", std::nullopt);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "C:\\Users\\Zoë\\%NO_SUCH_VAR_FOR_TESTS%");
}

TEST(EnvWinTest, ValuesOutsideAsciiRoundTrip) {
  SetEnv("TAVENRICK_TEST_DIR", std::string("C:\\プロジェクト"));
  EXPECT_EQ(LookupEnv("TAVENRICK_TEST_DIR"), std::optional<std::string>("C:\\プロジェクト"));
  SetEnv("TAVENRICK_TEST_DIR", std::nullopt);
  EXPECT_EQ(LookupEnv("TAVENRICK_TEST_DIR"), std::nullopt);
  EXPECT_EQ(LookupEnv(std::string("A\0B", 3)), std::nullopt);
}

TEST(DirsWinTest, KnownFoldersAreAbsolute) {
  EXPECT_TRUE(IsAbsolutePath(UserProfileDir())) << UserProfileDir();
  EXPECT_TRUE(IsAbsolutePath(DefaultDataHome())) << DefaultDataHome();
  EXPECT_EQ(DefaultConfigHome(), DefaultDataHome());
  auto dirs = DefaultConfigDirs();
  ASSERT_FALSE(dirs.empty());
  for (const auto& d : dirs) EXPECT_TRUE(IsAbsolutePath(d)) << d;
  EXPECT_EQ(SharedProductDir(), "C:\\ProgramData\\Tavenrick");
}

TEST(MachineWinTest, FactsOfTheRunningProcess) {
  EXPECT_EQ(OSName(), "windows");
  EXPECT_EQ(ArchName(), "amd64");
  auto host = HostName();
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_FALSE(host->empty());
  auto user = CurrentUserName();
  ASSERT_TRUE(user.ok()) << user.error().Text();
  EXPECT_NE(user->find('\\'), std::string::npos) << *user;  // DOMAIN\user
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok());
  EXPECT_TRUE(IsAbsolutePath(*exe)) << *exe;
  auto abs = AbsolutePath("a\\..\\b");
  ASSERT_TRUE(abs.ok());
  EXPECT_TRUE(IsAbsolutePath(*abs)) << *abs;
  EXPECT_EQ(abs->substr(abs->size() - 2), "\\b");
  EXPECT_FALSE(StackTrace().empty());
  auto service = IsService();
  ASSERT_TRUE(service.ok());
  EXPECT_FALSE(*service);
}

TEST(LocalTimeWinTest, BreaksDownConsistently) {
  LocalTime t = ToLocalTime(86400 * 365);  // 1971-01-01 00:00 UTC
  int64_t minutes = ((int64_t(t.day) - 1) * 24 + t.hour) * 60 + t.minute;
  if (t.year == 1970) minutes -= 24 * 60 * 31;  // 31 December
  EXPECT_EQ(minutes * 60, t.offsetSeconds);
  (void)ToLocalTime(INT64_MIN);
  (void)ToLocalTime(INT64_MAX);
}

std::string CmdExe() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return Narrow(std::wstring(dir, n)) + "\\cmd.exe";
}

TEST(ChildProcessWinTest, CapturesBothOutputsAndTheExitStatus) {
  ChildOptions opts;
  opts.program = CmdExe();
  opts.args = {"/c", "echo out& echo err 1>&2& exit 3"};
  auto r = RunChild(core::Context::Background(), opts);
  EXPECT_EQ(r.err.Text(), "exit status 3");
  ASSERT_TRUE(r.exitCode.has_value());
  EXPECT_EQ(*r.exitCode, 3);
  EXPECT_NE(r.out.find("out"), std::string::npos) << r.out;
  EXPECT_NE(r.errOut.find("err"), std::string::npos) << r.errOut;

  opts.args = {"/c", "exit 0"};
  r = RunChild(core::Context::Background(), opts);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.exitCode, std::optional<int>(0));
}

TEST(ChildProcessWinTest, LooksUpPathAndReportsMissingPrograms) {
  ChildOptions opts;
  opts.program = "cmd";
  opts.args = {"/c", "exit 0"};
  auto r = RunChild(core::Context::Background(), opts);
  EXPECT_FALSE(r.err) << r.err.Text();
  opts.program = "no-such-program-for-tests";
  r = RunChild(core::Context::Background(), opts);
  EXPECT_EQ(r.err.Text(), "exec: \"no-such-program-for-tests\": executable file not found in %PATH%");
  opts.program = "C:\\no\\such\\dir\\prog.exe";
  r = RunChild(core::Context::Background(), opts);
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(r.exitCode.has_value());
}

TEST(ChildProcessWinTest, KeepsAtMostTheOutputCap) {
  ChildOptions opts;
  opts.program = CmdExe();
  opts.args = {"/c", "for /L %i in (1,1,200) do @echo 0123456789"};
  opts.maxOutputBytes = 100;
  auto r = RunChild(core::Context::Background(), opts);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out.size(), 100u);
}

TEST(ChildProcessWinTest, TheDeadlineEndsTheWholeTree) {
  ChildOptions opts;
  opts.program = CmdExe();
  // cmd starts ping as a grandchild; both must go when the deadline passes.
  const std::string marker = "ping -n 117 127.0.0.1";
  opts.args = {"/c", marker};
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), std::chrono::milliseconds(1500));
  auto r = RunChild(ctx, opts);
  cancel();
  EXPECT_TRUE(r.err.Is(core::ErrDeadlineExceeded())) << r.err.Text();
  EXPECT_FALSE(r.exitCode.has_value());
  // Neither cmd nor its ping is left running.
  auto list = NewSystemProcessLister()->List(core::Context::Background());
  ASSERT_TRUE(list.ok());
  for (const auto& p : *list) {
    auto cmd = p->Cmdline(core::Context::Background());
    if (cmd.ok()) {
      EXPECT_EQ(cmd->find(marker), std::string::npos) << p->Pid() << ": " << *cmd;
    }
  }
}

TEST(ChildProcessWinTest, ArgumentsArriveUnchanged) {
  // The child's own parser (the C runtime's, same rules as CommandLineToArgvW) sees the
  // arguments we passed: checked through the system's parser on our quoted line.
  std::vector<std::string> args = {"plain", "", "two words", "say \"hi\"", "C:\\my dir\\", "a\\\\b\\\"c", "Zoë"};
  std::wstring line = Widen(internal::WindowsCommandLine("C:\\prog.exe", args));
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, int(args.size() + 1));
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(Narrow(argv[i + 1]), args[i]);
  LocalFree(argv);
}

TEST(ProcessesWinTest, TheListHoldsThisProcess) {
  auto list = NewSystemProcessLister()->List(core::Context::Background());
  ASSERT_TRUE(list.ok()) << list.error().Text();
  const Process* self = nullptr;
  int64_t prev = -1;
  for (const auto& p : *list) {
    EXPECT_GT(p->Pid(), prev);
    prev = p->Pid();
    if (p->Pid() == int64_t(GetCurrentProcessId())) self = p.get();
  }
  ASSERT_NE(self, nullptr);
  auto ctx = core::Context::Background();
  auto exe = self->Exe(ctx);
  ASSERT_TRUE(exe.ok()) << exe.error().Text();
  auto own = ExecutablePath();
  ASSERT_TRUE(own.ok());
  auto name = self->Name(ctx);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(own->substr(own->size() - name->size()), *name);
  auto cmd = self->Cmdline(ctx);
  ASSERT_TRUE(cmd.ok()) << cmd.error().Text();
  EXPECT_NE(cmd->find(".exe"), std::string::npos) << *cmd;
  auto user = self->Username(ctx);
  ASSERT_TRUE(user.ok()) << user.error().Text();
  auto me = CurrentUserName();
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(*user, *me);
  // Every other process answers or reports it cannot be read; none makes us fail hard.
  for (const auto& p : *list) {
    (void)p->Name(ctx);
    (void)p->Cmdline(ctx);
    (void)p->Exe(ctx);
    (void)p->Username(ctx);
  }
}

// A numeric address goes through the same lookup call without a name service: Wine asks the
// host's resolver even for "localhost", and a bare system root has no hosts file.
TEST(NetWinTest, ResolvesALoopbackAddressAndListsInterfaces) {
  auto addrs = LookupHost(core::Context::Background(), "127.0.0.1");
  ASSERT_TRUE(addrs.ok()) << addrs.error().Text();
  ASSERT_FALSE(addrs->empty());
  for (const auto& a : *addrs) EXPECT_EQ(a, "127.0.0.1");
  EXPECT_FALSE(LookupHost(core::Context::Background(), std::string("a\0b", 3)).ok());
  auto ifs = Interfaces();
  ASSERT_TRUE(ifs.ok()) << ifs.error().Text();
}

}  // namespace
}  // namespace platform
