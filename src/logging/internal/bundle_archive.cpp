#include "logging/internal/bundle_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

#include "core/strings.h"
#include "logging/internal/name_fixup.h"
#include "logging/log.h"
#include "platform/fs.h"

namespace logging::internal {
namespace {

using pathtext::PathStyle;

// A grandparent folder's last element as a member name prefix: blanks and dots made "_",
// lower-cased.
std::string PrefixOf(std::string_view dirElement) {
  std::string p(dirElement);
  for (char& c : p) {
    if (c == ' ') c = '_';
  }
  for (char& c : p) {
    if (c == '.') c = '_';
  }
  return core::ToLower(p);
}

// Writes the archive's bytes to the archive file.
struct Sink {
  platform::RawFile file;
  core::Error err;
};

la_ssize_t WriteToSink(struct archive*, void* client, const void* buf, size_t len) {
  auto* sink = static_cast<Sink*>(client);
  if (core::Error err = sink->file.Write(std::string_view(static_cast<const char*>(buf), len))) {
    sink->err = err;
    return -1;
  }
  return static_cast<la_ssize_t>(len);
}

core::Error ArchiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return core::Error::New(text != nullptr ? text : "archive error");
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

struct TarClient {
  TarStream* stream;
  Sink* sink;
  struct archive* gzip;
};

struct ZipClient {
  ZipStream* stream;
  Sink* sink;
};

la_ssize_t WriteToZipStream(struct archive*, void* client, const void* buf, size_t len) {
  auto* c = static_cast<ZipClient*>(client);
  if (!c->stream->Write(static_cast<const char*>(buf), len)) return -1;  // the sink holds the error
  return static_cast<la_ssize_t>(len);
}

// The offset the ZIP writer has reached in its output, the previous member finished.
uint64_t ZipOffset(struct archive* a) {
  archive_write_finish_entry(a);
  const la_int64_t n = archive_filter_bytes(a, 0);
  return n < 0 ? 0 : uint64_t(n);
}

la_ssize_t WriteToTarStream(struct archive*, void* client, const void* buf, size_t len) {
  auto* c = static_cast<TarClient*>(client);
  if (!c->stream->Write(static_cast<const char*>(buf), len)) {
    if (!c->sink->err) c->sink->err = ArchiveError(c->gzip);
    return -1;
  }
  return static_cast<la_ssize_t>(len);
}

}  // namespace

ArchivePlan PlanArchive(std::string_view path, PathStyle style) {
  ArchivePlan plan;
  plan.path = std::string(path);
  const std::string name = pathtext::BaseName(style, path);
  const std::string lower = core::ToLower(name);
  plan.extension = core::HasSuffix(lower, ".tar.gz") ? ".tar.gz" : core::ToLower(pathtext::Extension(style, name));
  plan.top = name;
  if (plan.extension.empty()) {
    plan.path += ".zip";
    plan.format = ArchiveFormat::kZip;
    return plan;
  }
  if (core::HasSuffix(name, plan.extension)) plan.top = name.substr(0, name.size() - plan.extension.size());
  if (plan.extension == ".tar.gz" || plan.extension == ".tgz") {
    plan.format = ArchiveFormat::kTarGz;
  } else if (plan.extension == ".zip") {
    plan.format = ArchiveFormat::kZip;
  }
  return plan;
}

std::string MemberNames::Choose(const std::string& filePath) {
  std::string name = pathtext::BaseName(style_, filePath);
  if (used_.insert(name).second) return name;
  const std::string grandparent = pathtext::BaseName(style_, pathtext::DirName(style_, pathtext::DirName(style_, filePath)));
  name = PrefixOf(grandparent) + "_" + name;
  used_.insert(name);
  return name;
}

std::string MemberPath(std::string_view top, std::string_view name, PathStyle style) {
  return std::string(top) + pathtext::Separator(style) + std::string(name);
}

core::Result<std::string> CreateArchive(const ArchiveOptions& opts) {
  const std::string& archivePath = opts.path;
  const PathStyle style = opts.style;
  const bool zip = opts.format == ArchiveFormat::kZip;
  auto created = platform::RawFile::Open(archivePath, platform::RawFile::Mode::kCreateTruncate, 0666);
  if (!created.ok()) return core::Wrap("unable to create archive file " + archivePath, created.error());
  Sink sink{std::move(created.value()), {}};

  // A tar stream goes through TarStream into a gzip writer (libarchive's raw format with its
  // gzip filter); a ZIP archive goes through ZipStream into the file.
  std::unique_ptr<struct archive, ArchiveDeleter> gzip;
  std::unique_ptr<TarStream> stream;
  TarClient tarClient{nullptr, &sink, nullptr};
  std::unique_ptr<ZipStream> zipStream;
  ZipClient zipClient{nullptr, &sink};
  std::unique_ptr<struct archive, ArchiveDeleter> a(archive_write_new());
  if (zip) {
    zipStream = std::make_unique<ZipStream>(
        [&sink](std::string_view bytes) {
          if (core::Error err = sink.file.Write(bytes)) {
            sink.err = err;
            return false;
          }
          return true;
        },
        style == PathStyle::kWindows);
    zipClient = ZipClient{zipStream.get(), &sink};
    archive_write_set_format_zip(a.get());
    archive_write_set_options(a.get(), "zip:compression=deflate");
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &zipClient, nullptr, WriteToZipStream, nullptr) != ARCHIVE_OK) {
      return core::Wrap("unable to create archive file " + archivePath, sink.err ? sink.err : ArchiveError(a.get()));
    }
  } else {
    gzip.reset(archive_write_new());
    archive_write_set_format_raw(gzip.get());
    archive_write_add_filter_gzip(gzip.get());
    archive_write_set_bytes_in_last_block(gzip.get(), 1);
    std::unique_ptr<archive_entry, EntryDeleter> whole(archive_entry_new());
    archive_entry_set_filetype(whole.get(), AE_IFREG);
    if (archive_write_open(gzip.get(), &sink, nullptr, WriteToSink, nullptr) != ARCHIVE_OK ||
        archive_write_header(gzip.get(), whole.get()) != ARCHIVE_OK) {
      return core::Wrap("unable to create archive file " + archivePath,
                        sink.err ? sink.err : ArchiveError(gzip.get()));
    }
    struct archive* g = gzip.get();
    stream = std::make_unique<TarStream>(
        [g](std::string_view bytes) { return archive_write_data(g, bytes.data(), bytes.size()) >= 0; },
        style == PathStyle::kWindows);
    tarClient = TarClient{stream.get(), &sink, gzip.get()};
    archive_write_set_format_pax_restricted(a.get());
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &tarClient, nullptr, WriteToTarStream, nullptr) != ARCHIVE_OK) {
      return core::Wrap("unable to create archive file " + archivePath, sink.err ? sink.err : ArchiveError(a.get()));
    }
  }
  // Closing writes the end of the archive (end-of-archive records, the gzip trailer or
  // the ZIP central directory) on every path out, then the file is closed.
  struct Finisher {
    struct archive* a;
    TarStream* stream;
    struct archive* gzip;
    ZipStream* zip;
    Sink* sink;
    ~Finisher() {
      if (zip != nullptr) zip->CentralDirectoryAt(ZipOffset(a));
      archive_write_close(a);
      if (stream != nullptr) (void)stream->Flush();
      if (gzip != nullptr) archive_write_close(gzip);
      if (zip != nullptr) (void)zip->Flush();
      (void)sink->file.Close();
    }
  } finisher{a.get(), stream.get(), gzip.get(), zipStream.get(), &sink};

  const char* kind = zip ? "zip" : "tar";
  MemberNames names(style);
  std::vector<char> buf(64 * 1024);
  for (const std::string& path : opts.files) {
    auto opened = platform::InputFile::Open(path);
    if (!opened.ok()) {
      Warn("Unable to open file. Skipping...", {{"path", path}, opened.error()});
      continue;
    }
    platform::InputFile& in = opened.value();
    const uint64_t size = in.Size();
    int64_t mtime = in.ModTimeSeconds();
    if (!zip && in.ModTimeNanos() >= 500000000) ++mtime;

    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), MemberPath(opts.top, names.Choose(path), style).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    if (zip) {
      archive_entry_set_mtime(entry.get(), in.ModTimeSeconds(), in.ModTimeNanos());
    } else {
      archive_entry_set_mtime(entry.get(), mtime, 0);
    }
    if (zipStream) zipStream->LocalHeaderAt(ZipOffset(a.get()));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      const std::string what = zip ? "unable to create zip header for file " : "unable to write tar header for file ";
      return core::Wrap(what + path, sink.err ? sink.err : ArchiveError(a.get()));
    }
    // Exactly the size read at opening: a log still being written is cut there.
    uint64_t left = size;
    while (left > 0) {
      auto got = in.Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
      core::Error err;
      if (!got.ok()) {
        err = got.error();
      } else if (*got == 0) {
        break;  // shrank meanwhile: the member is padded to its recorded size
      } else if (archive_write_data(a.get(), buf.data(), *got) < 0) {
        err = sink.err ? sink.err : ArchiveError(a.get());
      }
      if (err) return core::Wrap("unable to copy contents of file " + path + " into " + kind, err);
      left -= *got;
    }
  }
  return archivePath;
}

}  // namespace logging::internal
