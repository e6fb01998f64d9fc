#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/internal/child.h"
#include "platform/internal/os_error.h"
#include "platform/internal/unique_handle.h"

extern char** environ;

namespace platform {

namespace {

using internal::OsErrorText;

// Closes its descriptor on scope exit.
struct Fd {
  internal::UniqueHandle h;
  int fd = -1;
  void Set(int f) {
    h.Reset(f);
    fd = f;
  }
  void Close() {
    h.Reset();
    fd = -1;
  }
};

// Empty when `path` names an executable regular file, else the reason it does not.
std::string NotExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return OsErrorText(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(path.c_str(), X_OK) != 0) return OsErrorText(errno);
  return "";
}

}  // namespace

// The program's path: as given when it holds a slash, else the first executable match in PATH.
core::Result<std::string> internal::LookPath(const std::string& program) {
  if (program.empty()) return core::Error::New("exec: no command");
  if (program.find('/') != std::string::npos) {
    std::string why = NotExecutable(program);
    if (why.empty()) return program;
    return core::Error::New("exec: \"" + program + "\": " + why);
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (NotExecutable(candidate).empty()) return candidate;
    start = end + 1;
  }
  return core::Error::New("exec: \"" + program + "\": executable file not found in $PATH");
}

namespace {

// Waits for `pid` (retrying on interruption); returns the raw status or -1.
int WaitBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

namespace internal {

ChildResult StartAndWait(const core::Context& ctx, const ChildOptions& opts, const std::string& path) {
  ChildResult result;

  int p[2];
  Fd out_r, out_w, err_r, err_w, wake_r, wake_w;
  if (::pipe2(p, O_CLOEXEC) != 0) {
    result.err = core::Error::New("unable to create pipe: " + OsErrorText(errno));
    return result;
  }
  out_r.Set(p[0]);
  out_w.Set(p[1]);
  if (::pipe2(p, O_CLOEXEC) != 0) {
    result.err = core::Error::New("unable to create pipe: " + OsErrorText(errno));
    return result;
  }
  err_r.Set(p[0]);
  err_w.Set(p[1]);
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
    result.err = core::Error::New("unable to create pipe: " + OsErrorText(errno));
    return result;
  }
  wake_r.Set(p[0]);
  wake_w.Set(p[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // Own process group (so the whole group can be killed), default signal handling and
  // no blocked signals whatever this process has set up.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(opts.args.size() + 2);
  argv.push_back(const_cast<char*>(opts.program.c_str()));
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_w.Close();
  err_w.Close();
  if (rc != 0) {
    result.err = core::Error::New("exec: \"" + opts.program + "\": " + OsErrorText(rc));
    return result;
  }

  // Wakes the loop below when the context ends (cancellation or deadline).
  const int wake_fd = wake_w.fd;
  core::DoneRegistration on_done = ctx.OnDone([wake_fd] {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &c, 1);
  });

  bool killed = false;
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    killed = true;
  };

  // Read both outputs until they close or the context ends.
  char buf[16384];
  std::string* sinks[2] = {&result.out, &result.errOut};
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[3] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {wake_r.fd, POLLIN, 0}};
    int n = ::poll(fds, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      kill_group();
      break;
    }
    if (fds[2].revents != 0) {
      kill_group();
      break;
    }
    Fd* readers[2] = {&out_r, &err_r};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        internal::AppendCapped(sinks[i], buf, size_t(got), opts.maxOutputBytes);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        readers[i]->Close();
      }
    }
  }
  out_r.Close();
  err_r.Close();

  // Both outputs are closed: wait for the exit, still honouring the context.
  int status = 0;
  if (killed) {
    status = WaitBlocking(pid);
  } else {
    for (;;) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) {
        status = -1;
        break;
      }
      pollfd wake{wake_r.fd, POLLIN, 0};
      if (::poll(&wake, 1, 20) > 0) {
        kill_group();
        status = WaitBlocking(pid);
        break;
      }
    }
  }
  on_done.Reset();

  if (killed) {
    result.err = internal::KilledChildError(ctx);
    return result;
  }
  if (status == -1) {
    result.err = core::Error::New("unable to wait for child: " + OsErrorText(errno));
  } else if (WIFEXITED(status)) {
    internal::SetExitStatus(&result, WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    result.err = core::Error::New(std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status))));
  }
  return result;
}

}  // namespace internal
std::string ConsoleOutputToUtf8(std::string_view bytes) { return std::string(bytes); }

}  // namespace platform
