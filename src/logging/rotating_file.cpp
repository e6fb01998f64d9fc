#include "logging/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "logging/internal/local_time.h"
#include "pathtext/pathtext.h"
#include "platform/fs.h"

namespace logging {
namespace {

using std::chrono::system_clock;

constexpr std::string_view kGzSuffix = ".gz";
constexpr size_t kStampLen = 23;  // YYYY-MM-DDTHH-MM-SS.mmm

// `path` split at its last separator: the folder part ("" when there is none; the root
// when the file is in it) and the file name.
struct Parts {
  std::string dir;
  std::string base;
};
Parts SplitPath(std::string_view path) {
  const pathtext::PathStyle style = pathtext::HostPathStyle();
  size_t i = path.size();
  while (i > 0 && !pathtext::IsSeparator(style, path[i - 1])) --i;
  if (i == 0) return {"", std::string(path)};
  size_t end = i - 1;
  while (end > 0 && pathtext::IsSeparator(style, path[end - 1])) --end;
  // A root ("/", "C:\") keeps its separator.
  std::string dir(path.substr(0, end == 0 || path[end - 1] == ':' ? end + 1 : end));
  return {std::move(dir), std::string(path.substr(i))};
}

// The live file's base name split at its last "." into prefix and extension.
void SplitBase(std::string_view base, std::string_view& prefix, std::string_view& ext) {
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) {
    prefix = base;
    ext = {};
  } else {
    prefix = base.substr(0, dot);
    ext = base.substr(dot);
  }
}

std::string FormatStamp(int year, unsigned month, unsigned day, int hour, int min, int sec, int ms) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", year, month, day, hour, min, sec, ms);
  return buf;
}

bool ParseDigits(std::string_view s, size_t pos, size_t n, int& out) {
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<system_clock::time_point> ParseStamp(std::string_view s) {
  if (s.size() != kStampLen) return std::nullopt;
  static constexpr struct {
    size_t pos;
    char c;
  } kSeps[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, '-'}, {16, '-'}, {19, '.'}};
  for (const auto& sep : kSeps) {
    if (s[sep.pos] != sep.c) return std::nullopt;
  }
  int year, month, day, hour, min, sec, ms;
  if (!ParseDigits(s, 0, 4, year) || !ParseDigits(s, 5, 2, month) || !ParseDigits(s, 8, 2, day) ||
      !ParseDigits(s, 11, 2, hour) || !ParseDigits(s, 14, 2, min) || !ParseDigits(s, 17, 2, sec) ||
      !ParseDigits(s, 20, 3, ms)) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                  std::chrono::day(unsigned(day))};
  if (!ymd.ok() || hour > 23 || min > 59 || sec > 59) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(min) +
         std::chrono::seconds(sec) + std::chrono::milliseconds(ms);
}

// Copies `src` to a new file `dst` (which must not exist), flushing it to disk.
core::Error CopyFile(const std::string& src, const std::string& dst) {
  auto in = platform::RawFile::Open(src, platform::RawFile::Mode::kRead);
  if (!in.ok()) return core::Wrap("unable to open source file '" + src + "'", in.error());
  auto out = platform::RawFile::Open(dst, platform::RawFile::Mode::kCreateExclusive, 0644);
  if (!out.ok()) {
    return core::Wrap("unable to open destination file '" + dst + "'", out.error());
  }
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = in->Read(buf.data(), buf.size());
    if (!n.ok()) return core::Wrap("unable to copy src contents into dst file", n.error());
    if (*n == 0) break;
    if (core::Error err = out->Write(std::string_view(buf.data(), *n))) {
      return core::Wrap("unable to copy src contents into dst file", err);
    }
  }
  core::Error syncErr = out->Sync();
  (void)out->Close();
  (void)in->Close();
  return syncErr;
}

}  // namespace

std::string BackupName(std::string_view filename, system_clock::time_point t, bool local) {
  const Parts live = SplitPath(filename);
  const std::string& base = live.base;
  std::string_view prefix, ext;
  SplitBase(base, prefix, ext);

  std::string stamp;
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count());
  if (local) {
    std::tm tm = internal::LocalTm(system_clock::to_time_t(secs));
    stamp = FormatStamp(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), tm.tm_hour, tm.tm_min,
                        tm.tm_sec, ms);
  } else {
    auto days = std::chrono::floor<std::chrono::days>(secs);
    std::chrono::year_month_day ymd{days};
    std::chrono::hh_mm_ss hms{secs - days};
    stamp = FormatStamp(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()), ms);
  }
  std::string name = std::string(prefix) + "-" + stamp + std::string(ext);
  return pathtext::AppendPath(live.dir, name);
}

std::optional<system_clock::time_point> ParseBackupTime(std::string_view name, std::string_view base) {
  std::string_view prefix, ext;
  SplitBase(base, prefix, ext);
  std::string head = std::string(prefix) + "-";
  if (name.size() < head.size() || name.substr(0, head.size()) != head) return std::nullopt;
  std::string_view rest = name.substr(head.size());
  std::string gzExt = std::string(ext) + std::string(kGzSuffix);
  if (rest.size() >= gzExt.size() && rest.substr(rest.size() - gzExt.size()) == gzExt) {
    rest.remove_suffix(gzExt.size());
  } else if (rest.size() >= ext.size() && rest.substr(rest.size() - ext.size()) == ext) {
    rest.remove_suffix(ext.size());
  } else {
    return std::nullopt;
  }
  return ParseStamp(rest);
}

RotatingFile::RotatingFile(RotatingFileOptions options) : opts_(std::move(options)) {}

RotatingFile::~RotatingFile() {
  {
    std::lock_guard<std::mutex> lock(cleanupMu_);
    stopping_ = true;
  }
  cleanupCv_.notify_all();
  if (cleanupThread_.joinable()) cleanupThread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  (void)file_.Close();
}

int64_t RotatingFile::Limit() const { return (opts_.maxSizeMB == 0 ? 100 : opts_.maxSizeMB) * kMegabyte; }

system_clock::time_point RotatingFile::Now() const { return opts_.now ? opts_.now() : system_clock::now(); }

WriteResult RotatingFile::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t len = int64_t(bytes.size());
  if (len > Limit()) {
    return {0, core::Error::New("write length " + std::to_string(len) + " exceeds maximum file size " +
                            std::to_string(Limit()))};
  }
  if (!file_.IsOpen()) {
    if (core::Error err = OpenExistingOrNew(bytes.size())) return {0, err};
  }
  if (size_ + len > Limit()) {
    if (core::Error err = Rotate()) return {0, err};
  }
  WriteResult r;
  r.err = file_.Write(bytes, &r.written);
  size_ += int64_t(r.written);
  return r;
}

core::Error RotatingFile::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  return file_.Close();
}

core::Error RotatingFile::OpenExistingOrNew(size_t writeLen) {
  RequestCleanup();
  auto attrs = platform::StatPath(opts_.filename);
  if (!attrs.ok()) {
    if (attrs.error().Is(platform::ErrNotExist())) return OpenNew();
    return core::Wrap("error getting log file info", attrs.error());
  }
  if (int64_t(attrs->size) + int64_t(writeLen) >= Limit()) return Rotate();
  auto f = platform::RawFile::Open(opts_.filename, platform::RawFile::Mode::kAppend, 0644);
  if (!f.ok()) return OpenNew();
  file_ = std::move(f).value();
  size_ = int64_t(attrs->size);
  return core::Error();
}

core::Error RotatingFile::OpenNew() {
  const std::string dir = SplitPath(opts_.filename).dir;
  if (!dir.empty()) {
    if (core::Error err = platform::MakeDirAll(dir, 0755)) {
      return core::Wrap("can't make directories for new logfile", err);
    }
  }
  uint32_t mode = 0600;
  if (auto attrs = platform::StatPath(opts_.filename); attrs.ok()) {
    mode = attrs->mode;
    std::string backup = BackupName(opts_.filename, Now(), opts_.localTime);
    core::Error renameErr = opts_.rename ? opts_.rename(opts_.filename, backup)
                                         : platform::RenamePath(opts_.filename, backup);
    if (renameErr) {
      if (core::Error copyErr = CopyFile(opts_.filename, backup)) {
        return core::Error::WithCause(
            "unable to copy file: " + copyErr.Text() + " (rename error: " + renameErr.Text() + ")", copyErr);
      }
    }
  }
  auto f = platform::RawFile::Open(opts_.filename, platform::RawFile::Mode::kCreateTruncate, mode);
  if (!f.ok()) return core::Wrap("can't open new logfile", f.error());
  file_ = std::move(f).value();
  size_ = 0;
  return core::Error();
}

core::Error RotatingFile::Rotate() {
  if (core::Error err = file_.Close()) return err;
  if (core::Error err = OpenNew()) return err;
  RequestCleanup();
  return core::Error();
}

void RotatingFile::RequestCleanup() {
  std::lock_guard<std::mutex> lock(cleanupMu_);
  if (stopping_) return;
  if (!cleanupThread_.joinable()) cleanupThread_ = std::thread([this] { CleanupLoop(); });
  cleanupPending_ = true;  // a request already pending absorbs this one
  cleanupCv_.notify_all();
}

void RotatingFile::CleanupLoop() {
  std::unique_lock<std::mutex> lock(cleanupMu_);
  for (;;) {
    cleanupCv_.wait(lock, [this] { return stopping_ || cleanupPending_; });
    if (stopping_) return;
    cleanupPending_ = false;
    cleanupRunning_ = true;
    lock.unlock();
    (void)CleanupOnce();  // clean-up errors are ignored
    lock.lock();
    cleanupRunning_ = false;
    cleanupCv_.notify_all();
  }
}

bool RotatingFile::WaitCleanupIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(cleanupMu_);
  return cleanupCv_.wait_for(lock, timeout, [this] { return !cleanupPending_ && !cleanupRunning_; });
}

core::Result<std::vector<RotatingFile::Backup>> RotatingFile::ListBackups() const {
  const Parts live = SplitPath(opts_.filename);
  const std::string dir = live.dir.empty() ? "." : live.dir;
  auto entries = platform::LocalFileSystem().ReadDir(dir);
  if (!entries.ok()) return core::Wrap("can't read log file directory", entries.error());
  std::vector<Backup> out;
  for (const platform::DirEntry& e : *entries) {
    if (e.type == platform::FileType::kDirectory) continue;
    if (auto t = ParseBackupTime(e.name, live.base)) {
      out.push_back(Backup{pathtext::AppendPath(live.dir, e.name), e.name, *t});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });
  return out;
}

bool RotatingFile::Stopping() {
  std::lock_guard<std::mutex> lock(cleanupMu_);
  return stopping_;
}

core::Error RotatingFile::CleanupOnce() {
  if (opts_.maxBackups == 0 && opts_.maxAgeDays == 0 && !opts_.compress) return core::Error();
  auto listed = ListBackups();
  if (!listed.ok()) return listed.error();
  std::vector<Backup> backups = std::move(listed).value();
  std::vector<Backup> remove;

  if (opts_.maxBackups > 0 && int64_t(backups.size()) > opts_.maxBackups) {
    std::set<std::string> preserved;
    std::vector<Backup> remaining;
    for (Backup& b : backups) {
      std::string name = b.name;
      if (name.size() >= kGzSuffix.size() && name.compare(name.size() - kGzSuffix.size(), kGzSuffix.size(), kGzSuffix) == 0) {
        name.resize(name.size() - kGzSuffix.size());
      }
      preserved.insert(name);
      if (int64_t(preserved.size()) > opts_.maxBackups) {
        remove.push_back(std::move(b));
      } else {
        remaining.push_back(std::move(b));
      }
    }
    backups = std::move(remaining);
  }

  if (opts_.maxAgeDays > 0) {
    const auto cutoff = Now() - std::chrono::hours(24 * opts_.maxAgeDays);
    std::vector<Backup> remaining;
    for (Backup& b : backups) {
      if (b.time < cutoff) {
        remove.push_back(std::move(b));
      } else {
        remaining.push_back(std::move(b));
      }
    }
    backups = std::move(remaining);
  }

  core::Error first;
  if (opts_.compress) {
    for (const Backup& b : backups) {
      if (Stopping()) break;
      if (b.name.size() >= kGzSuffix.size() &&
          b.name.compare(b.name.size() - kGzSuffix.size(), kGzSuffix.size(), kGzSuffix) == 0) {
        continue;
      }
      if (core::Error err = CompressBackup(b); err && !first) first = err;
    }
  }

  for (const Backup& b : remove) {
    if (core::Error err = platform::RemovePath(b.path); err && !first) first = err;
  }
  return first;
}

core::Error RotatingFile::CompressBackup(const Backup& b) {
  const std::string dst = b.path + std::string(kGzSuffix);
  auto attrs = platform::StatPath(b.path);
  if (!attrs.ok()) return core::Wrap("failed to stat log file", attrs.error());
  auto in = platform::RawFile::Open(b.path, platform::RawFile::Mode::kRead);
  if (!in.ok()) return core::Wrap("failed to open log file", in.error());
  auto out = platform::RawFile::Open(dst, platform::RawFile::Mode::kCreateTruncate, attrs->mode);
  if (!out.ok()) return core::Wrap("failed to open compressed log file", out.error());

  auto fail = [&](core::Error err) {
    (void)out->Close();
    (void)platform::RemovePath(dst);
    return err;
  };

  z_stream zs{};
  // 15 window bits plus 16 selects the gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(core::Error::New("failed to start gzip compression"));
  }
  std::vector<char> inBuf(64 * 1024), outBuf(64 * 1024);
  core::Error err;
  bool done = false;
  while (!done && !err) {
    if (Stopping()) {
      err = core::Error::New("compression of " + b.path + " interrupted");
      break;
    }
    auto n = in->Read(inBuf.data(), inBuf.size());
    if (!n.ok()) {
      err = n.error();
      break;
    }
    const int flush = *n == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(inBuf.data());
    zs.avail_in = uInt(*n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
      zs.avail_out = uInt(outBuf.size());
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        err = core::Error::New("gzip compression failed");
        break;
      }
      size_t have = outBuf.size() - zs.avail_out;
      if (have > 0) {
        if (core::Error werr = out->Write(std::string_view(outBuf.data(), have))) {
          err = werr;
          break;
        }
      }
      if (rc == Z_STREAM_END) done = true;
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  if (err) return fail(core::Wrap("failed to compress log file", err));
  if (core::Error cerr = out->Close()) return fail(cerr);
  (void)platform::ChmodPath(dst, attrs->mode);
  (void)in->Close();
  if (core::Error err = platform::RemovePath(b.path)) return core::Wrap("failed to delete log file", err);
  return core::Error();
}

}  // namespace logging
