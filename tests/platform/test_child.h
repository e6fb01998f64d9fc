// Child processes for tests: spawn with pipes, read lines with a time limit, wait
// with a time limit. POSIX only (these tests exercise the real OS behaviour).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace testchild {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of the child's stdin (-1 when stdin is /dev/null)
  int out = -1;  // read end of the child's stdout
  int err = -1;  // read end of the child's stderr
  std::string outBuf;
};

// Environment of the child: the parent's, with `set` applied (a value of nullopt removes).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> BuildEnv(const EnvChanges& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (set.count(key) == 0) env.push_back(kv);
  }
  for (const auto& [k, v] : set) {
    if (v) env.push_back(k + "=" + *v);
  }
  return env;
}

// Starts `argv` with the given environment changes; stdin is a pipe when `pipeStdin`.
inline Child Spawn(const std::vector<std::string>& argv, const EnvChanges& env = {}, bool pipeStdin = false) {
  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  if (pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) return {};
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> envStrings = BuildEnv(env);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The child dies with the test process, even when a crash ends it, so that no
    // backend or tool run outlives its test.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(pipeStdin ? inPipe[0] : devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Signals blocked or ignored by the test runner must not leak into the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  Child c;
  c.pid = pid;
  if (pipeStdin) {
    close(inPipe[0]);
    c.in = inPipe[1];
  }
  close(outPipe[1]);
  close(errPipe[1]);
  c.out = outPipe[0];
  c.err = errPipe[0];
  return c;
}

// Reads one line (without its line break) from the child's stdout; nullopt on end of
// output or when `timeout` passes first.
inline std::optional<std::string> ReadLine(Child& c, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = c.outBuf.find('\n');
    if (nl != std::string::npos) {
      std::string line = c.outBuf.substr(0, nl);
      c.outBuf.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    struct pollfd p {c.out, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[512];
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    c.outBuf.append(buf, size_t(n));
  }
}

// Reads `fd` until end of output or `timeout`.
inline std::string ReadAll(int fd, std::chrono::milliseconds timeout = 20s) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
  }
}

// The exit status (>= 0) or minus the killing signal; nullopt when `timeout` passes
// first (the child is then killed and reaped).
inline std::optional<int> Wait(Child& c, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      for (int* fd : {&c.in, &c.out, &c.err}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
      }
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return -WTERMSIG(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      return std::nullopt;
    }
    usleep(5000);
  }
}

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs `argv` to its end with stdin on /dev/null and collects both outputs (read
// together, so a child that fills one pipe never stalls on it).
inline Outcome Run(const std::vector<std::string>& argv, const EnvChanges& env = {},
                   std::chrono::milliseconds timeout = 30s) {
  Child c = Spawn(argv, env);
  Outcome o;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int fds[2] = {c.out, c.err};
  std::string* bufs[2] = {&o.out, &o.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(p, 2, int(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n <= 0) {
        fds[i] = -1;  // closed by Wait below
      } else {
        bufs[i]->append(buf, size_t(n));
      }
    }
  }
  o.status = Wait(c, std::chrono::milliseconds(5000));
  return o;
}

}  // namespace testchild
