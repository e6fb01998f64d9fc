// The built-in catalogue is the file of the source tree, byte for byte. The test reads the
// source tree by its build-host path, which only a test run on that host can.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/builtin_catalogue.h"

namespace {

TEST(BuiltinCatalogue, IsTheCatalogueFileByteForByte) {
  std::ifstream in(CATALOGUE_FILE, std::ios::binary);
  ASSERT_TRUE(in) << CATALOGUE_FILE;
  std::ostringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty());
  EXPECT_TRUE(app::BuiltinCatalogue() == text.str()) << "rebuild after editing " << CATALOGUE_FILE;
}

}  // namespace
