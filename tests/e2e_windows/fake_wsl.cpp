// A stand-in for wsl.exe in a Wine prefix's System32 folder: it replays recorded output and
// logs how it was called, so that the tool's WSL lookups run end to end under Wine.
//
// Everything lives in the folder "fake-wsl" beside the program:
//   calls.log       one line per call: the arguments (UTF-8), joined by blanks; appended
//   KEY.out         the bytes written to standard output (UTF-16LE where wsl.exe writes it)
//   KEY.status      the exit status as decimal text (0 when missing)
// KEY is the arguments joined by "_", every character other than a letter, a digit or "-"
// made "_" ("--list --running --quiet" -> "--list_--running_--quiet"); when no file has
// that name, the first argument alone is the key ("which"). Without either the call fails
// with status 1 and a message on standard error.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring OwnFolder() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(n);
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut);
}

std::wstring Key(const std::vector<std::wstring>& args, size_t count) {
  std::wstring key;
  for (size_t i = 0; i < count && i < args.size(); ++i) {
    if (i > 0) key += L'_';
    for (wchar_t c : args[i]) {
      const bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
      key += keep ? c : L'_';
    }
  }
  return key;
}

bool ReadAll(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return true;
}

void Write(DWORD which, const std::string& bytes) {
  DWORD put = 0;
  if (!bytes.empty()) WriteFile(GetStdHandle(which), bytes.data(), DWORD(bytes.size()), &put, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  for (int i = 1; argv != nullptr && i < argc; ++i) args.emplace_back(argv[i]);
  if (argv != nullptr) LocalFree(argv);

  const std::wstring dir = OwnFolder() + L"\\fake-wsl\\";
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += (i > 0 ? " " : "") + Narrow(args[i]);
  line += "\r\n";
  HANDLE log = CreateFileW((dir + L"calls.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    WriteFile(log, line.data(), DWORD(line.size()), &put, nullptr);
    CloseHandle(log);
  }

  for (const std::wstring& key : {Key(args, args.size()), Key(args, 1)}) {
    std::string out;
    if (!ReadAll(dir + key + L".out", out)) continue;
    Write(STD_OUTPUT_HANDLE, out);
    std::string status;
    if (!ReadAll(dir + key + L".status", status)) return 0;
    return int(std::strtol(status.c_str(), nullptr, 10));
  }
  Write(STD_ERROR_HANDLE, "fake wsl: no recorded reply for: " + line);
  return 1;
}
