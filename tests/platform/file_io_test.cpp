// The platform's file routines that HashFile and the PFX operations use.
#include "platform/host/file_io.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/last_error.h"
#include "support/test_env.h"

namespace fw::plat {
namespace {

// GoogleTest builds a new fixture object for each test, so the tests share no dir_ and may reuse
// file names.
class FileIoTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.str() + "/" + name; }
  test::TempDir dir_;
};

TEST_F(FileIoTest, WriteThenReadRoundTripsAndRemoveDeletes) {
  ByteBuffer data;
  // The CR LF pair would show a text-mode conversion, and the embedded NUL a copy that stops at
  // the end of a C string.
  ASSERT_TRUE(data.Append("a\r\nb\0c", 6));
  ASSERT_TRUE(WriteBufferToFile(data, Path("f.bin")));
  ByteBuffer back;
  ASSERT_TRUE(ReadFileToBuffer(back, Path("f.bin")));
  EXPECT_EQ(back.view(), data.view());
  // A zero byte follows the contents without counting in size(), so the data can also be read as a
  // C string.
  EXPECT_EQ(back.data()[back.size()], 0);
  EXPECT_TRUE(PathFileExists(Path("f.bin")));
  EXPECT_TRUE(RemoveFile(Path("f.bin")));
  EXPECT_FALSE(PathFileExists(Path("f.bin")));
  EXPECT_EQ(GetLastError(), err::kFileNotFound);
  EXPECT_FALSE(RemoveFile(Path("f.bin")));
}

TEST_F(FileIoTest, EmptyBufferMakesEmptyFileThatCannotBeRead) {
  ByteBuffer data;
  ASSERT_TRUE(data.Append("old", 3));
  ASSERT_TRUE(WriteBufferToFile(data, Path("e")));
  ASSERT_TRUE(WriteBufferToFile(ByteBuffer{}, Path("e")));  // empties in place
  ByteBuffer back;
  // The old contents show that a failed read empties the buffer instead of leaving them for the
  // caller to mistake for file data.
  back.Append("stale", 5);
  EXPECT_FALSE(ReadFileToBuffer(back, Path("e")));
  EXPECT_TRUE(back.empty());
}

TEST_F(FileIoTest, FailuresSetWin32Errors) {
  ByteBuffer b;
  EXPECT_FALSE(ReadFileToBuffer(b, Path("missing")));
  EXPECT_EQ(GetLastError(), err::kFileNotFound);
  // A missing folder on the way has its own code, distinct from a missing file in an existing
  // folder.
  EXPECT_FALSE(ReadFileToBuffer(b, Path("no/such/folder/file")));
  EXPECT_EQ(GetLastError(), err::kPathNotFound);
  // A folder exists but cannot be read as a file, which counts as access denied.
  EXPECT_FALSE(ReadFileToBuffer(b, dir_.str()));
  EXPECT_EQ(GetLastError(), err::kAccessDenied);
  EXPECT_FALSE(WriteBufferToFile(b, Path("no/such/folder/file")));
  EXPECT_EQ(GetLastError(), err::kPathNotFound);
  EXPECT_FALSE(ReadFileToBuffer(b, ""));
  EXPECT_FALSE(WriteBufferToFile(b, ""));
  EXPECT_FALSE(PathFileExists(""));
}

TEST_F(FileIoTest, BackslashPathsNameTheSameFiles) {
  std::filesystem::create_directory(dir_.path() / "d");
  ByteBuffer data;
  ASSERT_TRUE(data.Append("xyz", 3));
  ASSERT_TRUE(WriteBufferToFile(data, dir_.str() + "\\d\\f"));
  // Checked through the standard library, so a file whose name merely contains backslashes would
  // not pass.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "d" / "f"));
  EXPECT_TRUE(PathFileExists(dir_.str() + "\\d"));
}

TEST_F(FileIoTest, ReaderDeliversFullPiecesThenTheRestThenNothing) {
  // The temporary stream is destroyed at the end of this statement, so the data is flushed and
  // closed before the reader opens the file.
  std::ofstream(Path("r"), std::ios::binary) << std::string(10000, 'q');
  FileReader reader;
  ASSERT_TRUE(reader.Open(Path("r")));
  EXPECT_EQ(reader.Size(), 10000u);
  char piece[4096];
  size_t got = 0, total = 0;
  std::vector<size_t> sizes;
  // Both conditions are needed: a read may fail, or succeed with zero bytes at the end. 10000
  // bytes give 4096, 4096 and 1808.
  while (reader.Read(piece, sizeof(piece), &got) && got > 0) {
    sizes.push_back(got);
    total += got;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(total, 10000u);
  // A reader that was never opened reports failure, not an empty read.
  FileReader closed;
  EXPECT_FALSE(closed.Read(piece, sizeof(piece), &got));
  EXPECT_FALSE(closed.Open(Path("missing")));
  EXPECT_EQ(GetLastError(), err::kFileNotFound);
}

}  // namespace
}  // namespace fw::plat
