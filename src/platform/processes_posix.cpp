#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/internal/os_error.h"

namespace platform {

namespace {

constexpr size_t kMaxProcFile = 8u << 20;  // far above any argument area

using internal::OsError;

// Reads a whole /proc file (their sizes are not known in advance).
core::Result<std::string> readProcFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError("unable to open '" + path + "'", errno);
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return OsError("unable to read '" + path + "'", err);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
    if (out.size() > kMaxProcFile) {
      ::close(fd);
      return core::Error::New("unable to read '" + path + "': file too large");
    }
  }
  ::close(fd);
  return out;
}

core::Result<std::string> readLink(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return OsError("unable to read link '" + path + "'", errno);
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      return buf;
    }
    if (buf.size() >= (1u << 16)) return core::Error::New("unable to read link '" + path + "': target too long");
    buf.resize(buf.size() * 2);
  }
}

// The kernel marks the executable link of a replaced or removed program.
std::string dropDeleted(std::string target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    target.resize(target.size() - kDeleted.size());
  }
  return target;
}

class ProcProcess : public Process {
 public:
  explicit ProcProcess(int64_t pid) : pid_(pid), dir_("/proc/" + std::to_string(pid)) {}

  int64_t Pid() const override { return pid_; }

  core::Result<std::string> Name(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    auto exe = Exe(ctx);
    if (exe.ok()) {
      const std::string& path = *exe;
      size_t slash = path.rfind('/');
      std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
      if (!base.empty()) return base;
    }
    auto comm = readProcFile(dir_ + "/comm");
    if (!comm.ok()) return comm.error();
    std::string name = std::move(*comm);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    return name;
  }

  core::Result<std::string> Cmdline(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    auto raw = readProcFile(dir_ + "/cmdline");
    if (!raw.ok()) return raw.error();
    std::string s = std::move(*raw);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
  }

  core::Result<std::string> Exe(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    auto target = readLink(dir_ + "/exe");
    if (!target.ok()) return target.error();
    return dropDeleted(std::move(*target));
  }

  core::Result<std::string> Username(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    auto status = readProcFile(dir_ + "/status");
    if (!status.ok()) return status.error();
    // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>"
    size_t pos = status->find("\nUid:");
    if (pos == std::string::npos) return core::Error::New("no owner in '" + dir_ + "/status'");
    const char* p = status->c_str() + pos + 5;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    errno = 0;
    unsigned long uid = std::strtoul(p, &end, 10);
    if (end == p || errno != 0) return core::Error::New("no owner in '" + dir_ + "/status'");

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? size_t(size) : 16384, '\0');
    while (true) {
      struct passwd pw;
      struct passwd* result = nullptr;
      int rc = ::getpwuid_r(uid_t(uid), &pw, buf.data(), buf.size(), &result);
      if (rc == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != 0) return OsError("unable to look up user id " + std::to_string(uid), rc);
      if (result == nullptr) return core::Error::New("no account for user id " + std::to_string(uid));
      return std::string(pw.pw_name);
    }
  }

 private:
  int64_t pid_;
  std::string dir_;
};

class ProcLister : public ProcessLister {
 public:
  core::Result<std::vector<std::unique_ptr<Process>>> List(const core::Context& ctx) const override {
    if (core::Error err = ctx.Err()) return err;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return OsError("unable to read directory '/proc'", errno);
    std::vector<int64_t> pids;
    while (true) {
      errno = 0;
      struct dirent* e = ::readdir(dir);
      if (e == nullptr) {
        int err = errno;
        ::closedir(dir);
        if (err != 0) return OsError("unable to read directory '/proc'", err);
        break;
      }
      const char* name = e->d_name;
      if (*name == '\0' || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      pids.push_back(std::strtoll(name, nullptr, 10));
    }
    if (core::Error err = ctx.Err()) return err;
    std::sort(pids.begin(), pids.end());
    std::vector<std::unique_ptr<Process>> out;
    out.reserve(pids.size());
    for (int64_t pid : pids) out.push_back(std::make_unique<ProcProcess>(pid));
    return out;
  }
};

}  // namespace

std::unique_ptr<ProcessLister> NewSystemProcessLister() { return std::make_unique<ProcLister>(); }

}  // namespace platform
