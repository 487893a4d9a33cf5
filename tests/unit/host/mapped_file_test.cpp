// A file mapped into memory: its bytes, an empty file, a missing one, and a mapping that
// outlives the file's name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/mapped_file.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything inside.
class MappedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orv-map-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the string's own buffer is passed and then kept as
    // dir.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  fs::path dir;
};

TEST_F(MappedFileTest, BytesStayAfterTheFileIsRemoved) {
  // The explicit length of 16 keeps the embedded NUL byte and the bytes after it.
  const std::string bytes("\x01\x02 image \0 bytes", 16);
  auto f = MappedFile::open(write("image", bytes));
  ASSERT_TRUE(f);
  // The mapping keeps its bytes after the file's name is removed.
  fs::remove(dir / "image");
  EXPECT_EQ(f->bytes(), bytes);
  MappedFile moved = std::move(*f);
  EXPECT_EQ(moved.bytes(), bytes);
  // A moved-from MappedFile reports no bytes.
  EXPECT_TRUE(f->bytes().empty());
}

TEST_F(MappedFileTest, EmptyMissingAndNotAFile) {
  // An empty file still opens, with empty bytes. A missing path and a directory both give no
  // value.
  auto empty = MappedFile::open(write("empty", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_FALSE(MappedFile::open(dir / "missing"));
  EXPECT_FALSE(MappedFile::open(dir));
}

}  // namespace
}  // namespace orv
