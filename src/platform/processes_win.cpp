#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/internal/os_error.h"
#include "platform/internal/unique_handle.h"
#include "platform/internal/wide.h"
#include "platform/internal/win_account.h"
#include "platform/processes.h"

namespace platform {
namespace {

using internal::OsError;
using internal::UniqueHandle;

// Enables SeDebugPrivilege when the process token holds it (administrators, SYSTEM): only
// with it enabled may the process open other sessions' and services' processes to read
// their command lines. A token without it is left as it is. Once per process.
void EnableDebugPrivilegeWhenHeld() {
  static std::once_flag once;
  std::call_once(once, [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    UniqueHandle owned(token);
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid)) return;
    // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token does not hold the privilege.
    (void)AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
  });
}

// Upper bound of a command line read from another process (UNICODE_STRING holds < 64 KiB).
constexpr size_t kMaxCmdlineBytes = 1u << 16;

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

NtQueryInformationProcessFn NtQuery() {
  static NtQueryInformationProcessFn fn = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<NtQueryInformationProcessFn>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
                 : nullptr;
  }();
  return fn;
}

core::Result<UniqueHandle> OpenProc(int64_t pid, DWORD access) {
  HANDLE h = OpenProcess(access, FALSE, DWORD(pid));
  if (h == nullptr) return OsError("unable to open process " + std::to_string(pid), GetLastError());
  return UniqueHandle(h);
}

// The command line through the process's PEB: the process parameters hold it as a
// UNICODE_STRING in the target's address space.
core::Result<std::string> CmdlineFromPeb(HANDLE h, int64_t pid) {
  auto fail = [&](DWORD e) { return OsError("unable to read command line of process " + std::to_string(pid), e); };
  auto query = NtQuery();
  if (query == nullptr) return fail(ERROR_PROC_NOT_FOUND);
  PROCESS_BASIC_INFORMATION pbi{};
  ULONG len = 0;
  if (query(h, ProcessBasicInformation, &pbi, sizeof pbi, &len) < 0 || pbi.PebBaseAddress == nullptr) {
    return fail(ERROR_ACCESS_DENIED);
  }
  PEB peb{};
  SIZE_T got = 0;
  if (!ReadProcessMemory(h, pbi.PebBaseAddress, &peb, sizeof peb, &got)) return fail(GetLastError());
  RTL_USER_PROCESS_PARAMETERS params{};
  if (!ReadProcessMemory(h, peb.ProcessParameters, &params, sizeof params, &got)) return fail(GetLastError());
  size_t bytes = params.CommandLine.Length;
  if (bytes == 0 || params.CommandLine.Buffer == nullptr) return std::string();
  if (bytes > kMaxCmdlineBytes) return fail(ERROR_INVALID_DATA);
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(h, params.CommandLine.Buffer, text.data(), text.size() * sizeof(wchar_t), &got)) {
    return fail(GetLastError());
  }
  return internal::Narrow(text);
}

core::Result<std::string> QueryCmdline(int64_t pid) {
  // Newer systems hand out the command line directly (information class 60).
  auto h = OpenProc(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!h.ok()) return h.error();
  if (auto query = NtQuery()) {
    ULONG need = 0;
    query(h->Get(), PROCESSINFOCLASS(60), nullptr, 0, &need);
    if (need > sizeof(UNICODE_STRING) && need <= kMaxCmdlineBytes + sizeof(UNICODE_STRING) + 16) {
      std::vector<unsigned char> buf(need);
      if (query(h->Get(), PROCESSINFOCLASS(60), buf.data(), need, &need) >= 0) {
        auto* us = reinterpret_cast<UNICODE_STRING*>(buf.data());
        if (us->Buffer != nullptr && us->Length <= need - sizeof(UNICODE_STRING)) {
          return internal::Narrow(std::wstring_view(us->Buffer, us->Length / sizeof(wchar_t)));
        }
      }
    }
  }
  auto full = OpenProc(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!full.ok()) return full.error();
  return CmdlineFromPeb(full->Get(), pid);
}

class WinProcess : public Process {
 public:
  WinProcess(int64_t pid, std::string snapName) : pid_(pid), snapName_(std::move(snapName)) {}

  int64_t Pid() const override { return pid_; }

  core::Result<std::string> Name(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    auto exe = Exe(ctx);
    if (exe.ok()) {
      size_t slash = exe->find_last_of("\\/");
      std::string base = slash == std::string::npos ? *exe : exe->substr(slash + 1);
      if (!base.empty()) return base;
    }
    // The snapshot's name for processes whose image cannot be queried (system ones).
    if (!snapName_.empty()) return snapName_;
    return exe.error();
  }

  core::Result<std::string> Cmdline(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    return QueryCmdline(pid_);
  }

  core::Result<std::string> Exe(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    auto h = OpenProc(pid_, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!h.ok()) return h.error();
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = DWORD(buf.size());
      if (QueryFullProcessImageNameW(h->Get(), 0, buf.data(), &n)) {
        buf.resize(n);
        return internal::Narrow(buf);
      }
      DWORD e = GetLastError();
      if (e != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 32768) {
        return OsError("unable to read executable of process " + std::to_string(pid_), e);
      }
      buf.resize(buf.size() * 2);
    }
  }

  core::Result<std::string> Username(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    auto h = OpenProc(pid_, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!h.ok()) return h.error();
    HANDLE token = nullptr;
    if (!OpenProcessToken(h->Get(), TOKEN_QUERY, &token)) {
      return OsError("unable to open token of process " + std::to_string(pid_), GetLastError());
    }
    UniqueHandle owner(token);
    return internal::TokenUserName(token);
  }

 private:
  int64_t pid_;
  std::string snapName_;
};

class WinLister : public ProcessLister {
 public:
  core::Result<std::vector<std::unique_ptr<Process>>> List(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    EnableDebugPrivilegeWhenHeld();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return OsError("unable to list processes", GetLastError());
    UniqueHandle owner(snap);
    std::vector<std::pair<int64_t, std::string>> procs;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    BOOL ok = Process32FirstW(snap, &pe);
    if (!ok && GetLastError() != ERROR_NO_MORE_FILES) return OsError("unable to list processes", GetLastError());
    for (; ok; ok = Process32NextW(snap, &pe)) procs.emplace_back(int64_t(pe.th32ProcessID), internal::Narrow(pe.szExeFile));
    if (core::Error err = ctx.Err()) return err;
    std::sort(procs.begin(), procs.end());
    std::vector<std::unique_ptr<Process>> out;
    out.reserve(procs.size());
    for (auto& [pid, name] : procs) out.push_back(std::make_unique<WinProcess>(pid, std::move(name)));
    return out;
  }
};

}  // namespace

std::unique_ptr<ProcessLister> NewSystemProcessLister() { return std::make_unique<WinLister>(); }

}  // namespace platform
