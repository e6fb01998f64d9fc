#include <windows.h>
#include <tlhelp32.h>

#include <mutex>

#include "platform/internal/os_error.h"
#include "platform/internal/request_queue.h"
#include "platform/internal/unique_handle.h"
#include "platform/internal/wide.h"
#include "platform/service.h"

namespace platform {
namespace {

using internal::OsError;

class WinServiceControl : public ServiceControl {
 public:
  void Report(ServiceStatus status) override {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    switch (status) {
      case ServiceStatus::kStartPending: st.dwCurrentState = SERVICE_START_PENDING; st.dwWaitHint = 10000; break;
      case ServiceStatus::kRunning:
        st.dwCurrentState = SERVICE_RUNNING;
        st.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        break;
      case ServiceStatus::kStopPending: st.dwCurrentState = SERVICE_STOP_PENDING; st.dwWaitHint = 10000; break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    st.dwCheckPoint = ++checkpoint_;
    if (handle_ != nullptr) SetServiceStatus(handle_, &st);
  }

  std::optional<ServiceRequest> NextRequest(const core::Context& ctx) override { return requests_.Next(ctx); }

  void Push(ServiceRequest r) { requests_.Push(r); }

  void ReportStopped(int exitCode) override {
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = SERVICE_STOPPED;
    // The program's own status travels as a service-specific code; the manager then
    // shows it as such instead of reading it as a system error number.
    st.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    st.dwServiceSpecificExitCode = DWORD(exitCode);
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    if (handle_ != nullptr) SetServiceStatus(handle_, &st);
  }

  bool StoppedReported() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopped_;
  }

  void SetHandle(SERVICE_STATUS_HANDLE h) {
    std::lock_guard<std::mutex> lock(mu_);
    handle_ = h;
  }

 private:
  internal::RequestQueue requests_;
  std::mutex mu_;  // guards the handle, the checkpoint and the stopped flag
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  bool stopped_ = false;
  DWORD checkpoint_ = 0;
};

// The dispatcher calls ServiceMain on a thread of its own; these carry the run's state.
struct RunState {
  std::wstring name;
  const ServiceHandler* handler = nullptr;
  WinServiceControl control;
  int exitCode = 0;
  core::Error err;
};
RunState* g_run = nullptr;

DWORD WINAPI CtrlHandler(DWORD code, DWORD, LPVOID, LPVOID ctx) {
  auto* run = static_cast<RunState*>(ctx);
  switch (code) {
    case SERVICE_CONTROL_STOP: run->control.Push(ServiceRequest::kStop); return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN: run->control.Push(ServiceRequest::kShutdown); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: run->control.Push(ServiceRequest::kInterrogate); return NO_ERROR;
    default: run->control.Push(ServiceRequest::kOther); return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  RunState* run = g_run;
  SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(run->name.c_str(), &CtrlHandler, run);
  if (h == nullptr) {
    run->err = OsError("unable to register service control handler", GetLastError());
    run->exitCode = 1;
    return;
  }
  run->control.SetHandle(h);
  run->exitCode = (*run->handler)(run->control);
  if (!run->control.StoppedReported()) run->control.ReportStopped(run->exitCode);
}

// The image file name of process `pid`'s parent, lower-cased; empty when unknown.
std::wstring ParentImageName() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return L"";
  internal::UniqueHandle owner(snap);
  DWORD self = GetCurrentProcessId(), parent = 0;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == self) parent = pe.th32ParentProcessID;
  }
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (pe.th32ProcessID == parent && parent != 0) {
      std::wstring name = pe.szExeFile;
      for (auto& c : name) c = wchar_t(towlower(c));
      return name;
    }
  }
  return L"";
}

}  // namespace

core::Result<bool> IsService() {
  // The service control manager (services.exe) starts every service process, and nothing
  // else. On Windows services also run in session 0, but the parent alone decides: Wine
  // runs its services in the user's session.
  return ParentImageName() == L"services.exe";
}

core::Result<int> RunService(std::string_view name, const ServiceHandler& handler) {
  RunState run;
  run.name = internal::Widen(name);
  run.handler = &handler;
  if (g_run != nullptr) return core::Error::New("a service dispatcher is already running");
  g_run = &run;
  SERVICE_TABLE_ENTRYW table[] = {{run.name.data(), &ServiceMain}, {nullptr, nullptr}};
  BOOL ok = StartServiceCtrlDispatcherW(table);
  DWORD e = GetLastError();
  g_run = nullptr;
  if (!ok) return OsError("unable to start service dispatcher", e);
  if (run.err) return run.err;
  return run.exitCode;
}

}  // namespace platform
