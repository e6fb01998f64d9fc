// Walk-memory tests that need symbolic links (a POSIX host makes them; Windows needs a
// privilege for them, and Wine cannot make them).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "scanner/walk_fixture.h"

namespace scanner {
namespace {

using fixture::CheckProfileSpellings;
using fixture::WriteSpellingFixture;

// The profile folder reached through a link to it is still the profile folder.
TEST(WalkMemoryTest, ProfileFolderThroughALinkIsRecognised) {
  TempDir t;
  const auto [home, other] = WriteSpellingFixture(t);
  std::filesystem::create_directory_symlink(home, t.Sub("link-to-jane"));
  CheckProfileSpellings(t, home, other,
                        {
                            {t.Sub("link-to-jane"), true},
                            {t.Sub("link-to-jane") + "/", true},
                            {other, false},
                        });
}

}  // namespace
}  // namespace scanner
