// The member-name fix-up of the log bundle's archive bytes. libarchive's Windows build
// turns every "\" of a member name into "/" in its tar and ZIP writers; member names with
// the Windows flavour are joined with "\" and hold no "/" of their own (a file name cannot
// contain either), so these streams, placed between the archive writer and the file, turn
// the "/" of the names back into "\". Everything else passes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace logging::internal {

// The tar stream on its way to the gzip writer. With `windowsNames` the "/" of the ustar
// name and prefix fields (checksum recomputed) and of the pax "path" records are turned
// into "\"; otherwise the stream passes unchanged. Writes whole 512-byte records to `out`,
// which returns false on failure.
class TarStream {
 public:
  TarStream(std::function<bool(std::string_view)> out, bool windowsNames)
      : out_(std::move(out)), windowsNames_(windowsNames) {}
  // False when `out` failed.
  bool Write(const char* data, size_t len);
  // Passes on whatever is left of an incomplete record (none in a well-formed stream).
  bool Flush();

 private:
  static constexpr size_t kRecord = 512;
  static constexpr uint64_t kMaxPax = 1 << 20;
  bool Emit(const std::string& bytes);
  static uint64_t Octal(std::string_view field);
  static void Backslashes(std::string& text, size_t from, size_t to);
  void PatchHeader();
  void PatchPax();
  bool Record();

  std::function<bool(std::string_view)> out_;
  bool windowsNames_;
  std::string record_;
  std::string pax_;
  uint64_t dataLeft_ = 0;
  bool inPax_ = false;
};

// The ZIP stream on its way to the archive file. The writer's caller names where each
// local file header and the central directory start (offsets in the stream, given before
// their bytes are written); with `windowsNames` the "/" of the name in each local header
// and in each central directory header are turned into "\" (ZIP checksums cover the
// contents only). Bytes outside the names, and the whole stream without `windowsNames`,
// pass unchanged. Bytes are held back only while a header's name is incomplete.
class ZipStream {
 public:
  ZipStream(std::function<bool(std::string_view)> out, bool windowsNames)
      : out_(std::move(out)), windowsNames_(windowsNames) {}
  // A local file header starts at stream offset `offset` (at or after every byte written).
  void LocalHeaderAt(uint64_t offset);
  // The central directory starts at stream offset `offset`: its headers follow one another
  // up to the first bytes that are not a central directory header.
  void CentralDirectoryAt(uint64_t offset);
  // False when `out` failed.
  bool Write(const char* data, size_t len);
  // Passes on whatever is held back (nothing in a well-formed stream).
  bool Flush();

 private:
  bool Drain();

  std::function<bool(std::string_view)> out_;
  bool windowsNames_;
  std::string held_;              // received bytes not passed on yet, from offset heldAt_
  uint64_t heldAt_ = 0;
  std::vector<uint64_t> locals_;  // local header offsets not reached yet, ascending
  uint64_t central_ = 0;          // the next central directory header's offset, when inCentral_
  bool inCentral_ = false;
};

}  // namespace logging::internal
