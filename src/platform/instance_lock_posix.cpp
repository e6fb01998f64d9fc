#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/instance_lock.h"
#include "platform/internal/os_error.h"
#include "platform/internal/unique_handle.h"

namespace platform {
namespace {

using internal::OsError;

bool WritableDir(const char* dir) {
  struct stat st {};
  return dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK | X_OK) == 0;
}

// The folder that holds the lock file: /run/lock when writable, else the runtime
// directory, else /tmp.
std::string LockDir() {
  if (WritableDir("/run/lock")) return "/run/lock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && WritableDir(runtime)) return runtime;
  return "/tmp";
}

// An exclusive advisory lock on a file. The kernel drops it when the process ends,
// so an abandoned lock cannot be observed. The file is never truncated or removed.
class FileLock : public InstanceLock {
 public:
  explicit FileLock(std::string path) : path_(std::move(path)) {}
  ~FileLock() override { Release(); }

  core::Error Open() override {
    if (fd_.Valid()) return core::Error();
    int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return OsError("open " + path_, errno);
    struct stat st {};
    internal::UniqueHandle owner(fd);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return core::Error::New("open " + path_ + ": not a regular file");
    }
    fd_ = std::move(owner);
    return core::Error();
  }

  LockAttempt TryAcquire(core::Error& err) override {
    if (!fd_.Valid()) {
      err = core::Error::New("lock " + path_ + ": not open");
      return LockAttempt::kFailed;
    }
    int rc;
    do {
      rc = flock(fd_.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      held_ = true;
      return LockAttempt::kHeld;
    }
    if (errno == EWOULDBLOCK) return LockAttempt::kHeldByOther;
    err = OsError("lock " + path_, errno);
    return LockAttempt::kFailed;
  }

  void Release() override {
    if (!fd_.Valid()) return;
    if (held_) flock(fd_.Get(), LOCK_UN);
    held_ = false;
    fd_.Reset();
  }

 private:
  std::string path_;
  internal::UniqueHandle fd_;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<InstanceLock> NewInstanceLock(const std::string& name) { return NewInstanceLockIn(LockDir(), name); }

std::unique_ptr<InstanceLock> NewInstanceLockIn(const std::string& dir, const std::string& name) {
  return std::make_unique<FileLock>(dir + "/" + name + ".lock");
}

}  // namespace platform
