#include "platform/fs.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "platform/internal/file_handles.h"
#include "platform/internal/handle_io.h"
#include "platform/internal/read_file.h"

namespace platform {

const core::Error& ErrNotExist() {
  static const core::Error e = core::Error::New("file does not exist");
  return e;
}
const core::Error& ErrPermission() {
  static const core::Error e = core::Error::New("permission denied");
  return e;
}
const core::Error& ErrNotRegular() {
  static const core::Error e = core::Error::New("not a regular file");
  return e;
}
const core::Error& ErrTooLarge() {
  static const core::Error e = core::Error::New("file too large");
  return e;
}

bool IsNotExistOrPermission(const core::Error& err) { return err.Is(ErrNotExist()) || err.Is(ErrPermission()); }

RawFile::RawFile(std::unique_ptr<Handle> h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
RawFile::RawFile() = default;
RawFile::~RawFile() = default;
RawFile::RawFile(RawFile&& other) noexcept = default;
RawFile& RawFile::operator=(RawFile&& other) noexcept = default;

bool RawFile::IsOpen() const { return h_ && h_->Valid(); }

core::Error RawFile::Write(std::string_view bytes, size_t* written) {
  size_t done = 0;
  core::Error result;
  if (!IsOpen()) result = core::Error::New("write " + path_ + ": file already closed");
  while (!result && done < bytes.size()) {
    auto n = internal::WriteHandle(h_->Get(), bytes.data() + done, bytes.size() - done, path_);
    if (!n.ok()) {
      result = n.error();
      break;
    }
    done += *n;
  }
  if (written) *written = done;
  return result;
}

core::Result<size_t> RawFile::Read(char* buf, size_t n) {
  if (!IsOpen()) return core::Error::New("read " + path_ + ": file already closed");
  return internal::ReadHandle(h_->Get(), buf, n, path_);
}

InputFile::InputFile() = default;
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;

core::Result<size_t> InputFile::Read(char* buf, size_t n) {
  return internal::ReadHandle(h_ ? h_->Get() : internal::InvalidNativeHandle(), buf, n, path_);
}

core::Error WriteFileAtomic(std::string_view path, std::string_view bytes, uint32_t perm) {
  // A name no other writer picks: this process's counter and the clock.
  static std::atomic<uint64_t> counter{0};
  const uint64_t stamp = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string temp =
      std::string(path) + ".tmp-" + std::to_string(stamp % 1000000007) + "-" + std::to_string(counter.fetch_add(1));
  auto file = RawFile::Open(temp, RawFile::Mode::kCreateExclusive, perm);
  if (!file.ok()) return file.error();
  core::Error err = file->Write(bytes);
  if (!err) err = file->Sync();
  if (core::Error closeErr = file->Close(); !err) err = closeErr;
  if (!err) err = RenamePath(temp, path);
  if (err) (void)RemovePath(temp);
  return err;
}

namespace internal {

core::Result<std::string> ReadRegularFile(const std::string& path, uint64_t maxBytes) {
  auto file = InputFile::Open(path);
  if (!file.ok()) return file.error();
  if (file->Size() > maxBytes) return core::Error::WithCause("read " + path + ": file too large", ErrTooLarge());
  std::string data;
  data.reserve(size_t(file->Size()));
  char buf[65536];
  for (;;) {
    auto n = file->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    if (data.size() + *n > maxBytes) return core::Error::WithCause("read " + path + ": file too large", ErrTooLarge());
    data.append(buf, *n);
  }
  return data;
}

}  // namespace internal

}  // namespace platform
