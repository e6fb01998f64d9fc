// Writing the log bundle's archive: the format and top folder chosen from the archive's
// path, the member names, and the tar.gz or ZIP archive itself (over libarchive).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "pathtext/pathtext.h"

namespace logging::internal {

enum class ArchiveFormat {
  kTarGz,  // a gzip-compressed tar archive
  kZip,    // a ZIP archive with deflated members
};

// Archive format chosen from a path's extension.
struct ArchivePlan {
  std::optional<ArchiveFormat> format;  // none for an unsupported extension
  std::string path;                     // the archive's path (".zip" appended when it had no extension)
  std::string top;                      // the top folder
  std::string extension;                // lower-cased extension, for the unsupported case
};
// ".tar.gz" and ".tgz" (any letter case) give a tar.gz archive, ".zip" or no extension a
// ZIP one. Pure.
ArchivePlan PlanArchive(std::string_view path, pathtext::PathStyle style);

// Chooses member file names: a file's own name, or "<grandparent>_<name>" when the name
// was already used (grandparent's last element with blanks and dots made "_",
// lower-cased). Remembers every name it gives.
class MemberNames {
 public:
  explicit MemberNames(pathtext::PathStyle style) : style_(style) {}
  std::string Choose(const std::string& filePath);

 private:
  pathtext::PathStyle style_;
  std::set<std::string> used_;
};

// The member's full name: the top folder and the member file name joined with the
// style's separator ("\" for Windows). Pure.
std::string MemberPath(std::string_view top, std::string_view name, pathtext::PathStyle style);

// What CreateArchive writes.
struct ArchiveOptions {
  std::string path;                // the archive file, created or emptied
  std::string top;                 // the top folder every member goes under
  std::vector<std::string> files;  // the files to pack, in order
  ArchiveFormat format = ArchiveFormat::kTarGz;
  pathtext::PathStyle style = pathtext::HostPathStyle();  // names the members (MemberNames, MemberPath)
};

// Writes the archive `opts` describes; returns its path. Files that cannot be opened are
// skipped with a warning; a file that grows while it is copied is cut at its size when
// opened. Fails with "unable to create archive file %s: ...", and for a tar.gz archive
// "unable to write tar header for file %s: ..." or "unable to copy contents of file %s
// into tar: ...", for a ZIP archive "unable to create zip header for file %s: ..." or
// "unable to copy contents of file %s into zip: ..." (a partial archive stays on disk).
// Does file I/O.
[[nodiscard]] core::Result<std::string> CreateArchive(const ArchiveOptions& opts);

}  // namespace logging::internal
