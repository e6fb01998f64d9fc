#include <windows.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <atomic>
#include <thread>

#include "core/strings.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/internal/child.h"
#include "platform/internal/os_error.h"
#include "platform/internal/unique_handle.h"
#include "platform/internal/wide.h"
#include "platform/internal/win_cmdline.h"

namespace platform {
namespace {

using internal::OsErrorText;
using internal::UniqueHandle;

bool IsRegularFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasExtension(const std::string& name) {
  size_t slash = name.find_last_of("\\/");
  size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The extensions tried for a name without one: PATHEXT, else the usual four.
std::vector<std::string> Extensions() {
  std::string list = LookupEnv("PATHEXT").value_or("");
  if (list.empty()) list = ".com;.exe;.bat;.cmd";
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string e = list.substr(start, end - start);
    if (!e.empty() && e[0] == '.') out.push_back(e);
    start = end + 1;
  }
  return out;
}

// The first of `base` (when it has an extension) and `base` with each extension that is a
// regular file.
std::optional<std::string> FindWithExtensions(const std::string& base) {
  std::vector<std::string> candidates;
  if (HasExtension(base)) candidates.push_back(base);
  for (const auto& e : Extensions()) candidates.push_back(base + e);
  for (const auto& c : candidates) {
    auto w = internal::WidePath(c);
    if (w && IsRegularFile(*w)) return c;
  }
  return std::nullopt;
}

// Reads a pipe to its end into `sink`, keeping at most `cap` bytes.
void Drain(HANDLE h, std::string* sink, size_t cap) {
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) return;
    internal::AppendCapped(sink, buf, got, cap);
  }
}


// The folders a program named without a folder is taken from: the system folder
// (System32) and Windows PowerShell's folder in it. Never PATH, never the current folder:
// either may be writable by a user the tool does not run as.
std::vector<std::string> SystemProgramFolders() {
  wchar_t sysdir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sysdir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const std::string dir = internal::Narrow(std::wstring_view(sysdir, n));
  return {dir, dir + "\\WindowsPowerShell\\v1.0"};
}

// `base` when it names an executable program file (".exe" or ".com"), else `base` with
// those endings. Batch files are never taken: cmd.exe would read their arguments.
std::optional<std::string> FindProgram(const std::string& base) {
  std::vector<std::string> candidates;
  const std::string lower = core::ToLower(base);
  if (core::HasSuffix(lower, ".exe") || core::HasSuffix(lower, ".com")) {
    candidates.push_back(base);
  } else {
    candidates = {base + ".exe", base + ".com"};
  }
  for (const auto& c : candidates) {
    auto w = internal::WidePath(c);
    if (w && IsRegularFile(*w)) return c;
  }
  return std::nullopt;
}

}  // namespace

// The program's path: as given when it holds a separator, else the program of that name in
// the system's program folders.
core::Result<std::string> internal::LookPath(const std::string& program) {
  if (program.empty()) return core::Error::New("exec: no command");
  if (program.find('\0') != std::string::npos) return core::Error::New("exec: \"" + program + "\": invalid argument");
  if (program.find_first_of("\\/:") != std::string::npos) {
    if (auto w = FindWithExtensions(program)) return *w;
    return core::Error::New("exec: \"" + program + "\": file does not exist");
  }
  for (const std::string& dir : SystemProgramFolders()) {
    if (auto w = FindProgram(dir + "\\" + program)) return *w;
  }
  return core::Error::New("exec: \"" + program + "\": executable file not found in %PATH%");
}

namespace internal {

ChildResult StartAndWait(const core::Context& ctx, const ChildOptions& opts, const std::string& path) {
  ChildResult result;
  auto fail = [&](const std::string& what) {
    result.err = core::Error::New(what + ": " + OsErrorText(GetLastError()));
    return result;
  };

  // Pipes: the child's ends inheritable, ours not.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h[2];
  if (!CreatePipe(&h[0], &h[1], &sa, 0)) return fail("unable to create pipe");
  UniqueHandle outR(h[0]), outW(h[1]);
  if (!CreatePipe(&h[0], &h[1], &sa, 0)) return fail("unable to create pipe");
  UniqueHandle errR(h[0]), errW(h[1]);
  SetHandleInformation(outR.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR.Get(), HANDLE_FLAG_INHERIT, 0);
  HANDLE nulH = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (nulH == INVALID_HANDLE_VALUE) return fail("unable to open null device");
  UniqueHandle nul(nulH);

  // The job ends every process of the tree when it is closed or terminated.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.Valid()) return fail("unable to create job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  // Only the three standard handles are passed on, not every inheritable handle of the
  // process (other threads may be starting children of their own).
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return fail("unable to start process");
  HANDLE inherit[3] = {nul.Get(), outW.Get(), errW.Get()};
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.Get();
  si.StartupInfo.hStdOutput = outW.Get();
  si.StartupInfo.hStdError = errW.Get();
  si.lpAttributeList = attrs;

  // LookPath has checked that the path converts (no NUL, not empty).
  const std::wstring program = internal::WidePath(path).value_or(std::wstring());
  std::wstring cmdline = internal::Widen(internal::WindowsCommandLine(opts.program, opts.args));
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                                    CREATE_UNICODE_ENVIRONMENT,
                                nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD startErr = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  outW.Reset();
  errW.Reset();
  nul.Reset();
  if (!started) {
    result.err = core::Error::New("exec: \"" + opts.program + "\": " + OsErrorText(startErr));
    return result;
  }
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job.Get(), process.Get())) {
    DWORD e = GetLastError();
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), INFINITE);
    result.err = core::Error::New("unable to assign process to job: " + OsErrorText(e));
    return result;
  }
  ResumeThread(thread.Get());

  // Both outputs are read at once, so a child filling one pipe never stalls.
  UniqueHandle outDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle errDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!outDone.Valid() || !errDone.Valid() || !wake.Valid()) {
    TerminateJobObject(job.Get(), 1);
    return fail("unable to create event");
  }
  std::thread outReader([&] {
    Drain(outR.Get(), &result.out, opts.maxOutputBytes);
    SetEvent(outDone.Get());
  });
  std::thread errReader([&] {
    Drain(errR.Get(), &result.errOut, opts.maxOutputBytes);
    SetEvent(errDone.Get());
  });
  HANDLE wakeH = wake.Get();
  core::DoneRegistration onDone = ctx.OnDone([wakeH] { SetEvent(wakeH); });

  // Until both outputs are closed and the child has exited, or the context ends.
  bool killed = false;
  for (;;) {
    // The context's event first, then whatever has not ended yet (a signalled handle
    // stays signalled, and a handle may appear only once in the list).
    HANDLE waits[4] = {wake.Get()};
    DWORD count = 1;
    for (HANDLE h : {outDone.Get(), errDone.Get(), process.Get()}) {
      if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) waits[count++] = h;
    }
    if (count == 1) break;
    DWORD w = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) {
      TerminateJobObject(job.Get(), 1);
      killed = true;
      break;
    }
  }
  if (killed) {
    // Every writer in the job is gone, so the pipes normally reach their end; a copy of
    // a write end held outside the job must not keep us waiting: cancel the reads.
    WaitForSingleObject(process.Get(), INFINITE);
    HANDLE readers[2] = {outDone.Get(), errDone.Get()};
    if (WaitForMultipleObjects(2, readers, TRUE, 2000) != WAIT_OBJECT_0) {
      CancelIoEx(outR.Get(), nullptr);
      CancelIoEx(errR.Get(), nullptr);
    }
  }
  outReader.join();
  errReader.join();
  onDone.Reset();

  if (killed) {
    result.err = internal::KilledChildError(ctx);
    return result;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) {
    result.err = core::Error::New("unable to wait for child: " + OsErrorText(GetLastError()));
    return result;
  }
  internal::SetExitStatus(&result, code);
  return result;
}

}  // namespace internal
unsigned internal::SystemOemCodePage() {
  // The process's own OEM code page (GetOEMCP, CP_OEMCP) is UTF-8 under the manifest's
  // activeCodePage; console programs still write in the system locale's OEM page.
  wchar_t buf[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE, buf, int(std::size(buf))) > 0) {
    unsigned cp = 0;
    for (const wchar_t* p = buf; *p >= L'0' && *p <= L'9' && cp < 100000; ++p) cp = cp * 10 + unsigned(*p - L'0');
    // 0 and 1 (CP_ACP, CP_OEMCP) stand for "no OEM page of its own".
    if (cp > 1 && IsValidCodePage(cp)) return cp;
  }
  const unsigned oem = GetOEMCP();
  return oem == CP_UTF8 ? 437 : oem;
}

std::string ConsoleOutputToUtf8(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return std::string(bytes);
  const int len = int(bytes.size());
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), len, nullptr, 0) > 0) {
    return std::string(bytes);
  }
  const UINT cp = internal::SystemOemCodePage();
  const int n = MultiByteToWideChar(cp, 0, bytes.data(), len, nullptr, 0);
  if (n <= 0) return std::string(bytes);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(cp, 0, bytes.data(), len, wide.data(), n);
  return internal::Narrow(wide);
}

}  // namespace platform
