// Hash and HashFile: algorithm choice, the text forms, and the file cases,
// with OpenSSL's digests as expected values.
#include "crypto_ops/hash_op.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "crypto_test_util.h"
#include "platform/core/codepage.h"
#include "support/test_env.h"

namespace fw::crypto {
namespace {

using test::Bytes;

std::string Expected(const char* openSslName, const std::string& bytes) {
  return test::ToHex(test::OpenSslDigest(
      openSslName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string Utf16Le(std::u16string_view text) {
  std::string b;
  for (char16_t c : text) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  return b;
}

TEST(HashText, FlagsChooseTheAlgorithm) {
  const struct {
    int32_t flags;
    const char* openSsl;
  } cases[] = {{0, "SHA1"}, {1, "MD5"},  {2, "SHA1"}, {3, "SHA256"},     {4, "SHA512"},
               {5, "SHA1"}, {6, "SHA1"}, {7, "SHA1"}, {0x103, "SHA256"}, {0x7FFFFF01, "MD5"}};
  const std::u16string text = u"Fenwick \u00e9\u4e2d";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    int32_t err = -1;
    EXPECT_EQ(HashText(err, text, c.flags), Expected(c.openSsl, Utf16Le(text)));
    EXPECT_EQ(err, 0);
  }
}

TEST(HashText, AnsiFlagHashesCodePageBytesInsteadOfUtf16) {
  int32_t err = -1;
  EXPECT_EQ(HashText(err, u"A", 1), Expected("MD5", std::string("A\0", 2)));
  EXPECT_EQ(HashText(err, u"A", 0x11), "7FC56270E7A70FA81A5935B72EACBE29");  // MD5 of "A"
  EXPECT_EQ(HashText(err, u"abc", 0x13), Expected("SHA256", "abc"));
  EXPECT_EQ(err, 0);
}

TEST(HashText, EmbeddedNulIsHashedOnlyWithoutAnsiFlag) {
  const std::u16string text(u"ab\0cd", 5);
  int32_t err = -1;
  EXPECT_EQ(HashText(err, text, 3), Expected("SHA256", Utf16Le(text)));
  EXPECT_EQ(HashText(err, text, 0x13), Expected("SHA256", "ab"));
  // Nothing before the NUL: the empty message, not an error.
  EXPECT_EQ(HashText(err, std::u16string(u"\0x", 2), 0x13), Expected("SHA256", ""));
  EXPECT_EQ(err, 0);
}

TEST(HashText, AnsiFlagHashesReplacementBytesOfUnmappableCharacters) {
  // U+0E01 (Thai) and an unpaired surrogate have no ANSI form; whatever the
  // code page conversion puts in their place is what gets hashed.
  const std::u16string text = u"x\u0e01y\xD800z";
  const std::string ansi = plat::WideToMultiByte(text);
  ASSERT_NE(ansi.find('?'), std::string::npos);
  int32_t err = -1;
  EXPECT_EQ(HashText(err, text, 0x11), Expected("MD5", ansi));
}

TEST(HashText, EmptyTextIsBadArgument) {
  int32_t err = 0;
  EXPECT_EQ(HashText(err, u"", 3), "");
  EXPECT_EQ(err, kErrBadArgument);
}

class HashFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_.str() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static int32_t NoDialog(std::string&) {
    ADD_FAILURE() << "the dialog must not open when a name is given";
    return 5002;
  }
  test::TempDir dir_;
};

TEST_F(HashFileTest, DigestsTheFileWithFlagsAsHashButIgnoresAnsiFlag) {
  const std::string content = std::string("line one\r\nline two\0\x80\xff", 21);
  const std::string path = Write("data.bin", content);
  int32_t err = -1;
  EXPECT_EQ(HashFileOp(err, path, 1, NoDialog), Expected("MD5", content));
  EXPECT_EQ(HashFileOp(err, path, 0x11, NoDialog), Expected("MD5", content));
  EXPECT_EQ(HashFileOp(err, path, 0, NoDialog), Expected("SHA1", content));
  EXPECT_EQ(HashFileOp(err, path, 4, NoDialog), Expected("SHA512", content));
  EXPECT_EQ(err, 0);
}

TEST_F(HashFileTest, BackslashesSeparateFolders) {
  std::filesystem::create_directory(dir_.path() / "sub");
  const std::string path = Write("sub/f.txt", "abc");
  std::string windowsStyle = dir_.str() + "\\sub\\f.txt";
  int32_t err = -1;
  EXPECT_EQ(HashFileOp(err, windowsStyle, 3, NoDialog), Expected("SHA256", "abc"));
}

TEST_F(HashFileTest, FailuresGiveTheirCodes) {
  const std::string empty = Write("empty", "");
  int32_t err = 0;
  EXPECT_EQ(HashFileOp(err, empty, 3, NoDialog), "");
  EXPECT_EQ(err, kErrFileUnreadable);
  EXPECT_EQ(HashFileOp(err, dir_.str() + "/missing", 3, NoDialog), "");
  EXPECT_EQ(err, kErrFileNotFound);
  // A folder exists but cannot be read as a file.
  EXPECT_EQ(HashFileOp(err, dir_.str(), 3, NoDialog), "");
  EXPECT_EQ(err, kErrFileUnreadable);
  // What is not a regular file is refused at once: devices never end, and a
  // FIFO without a writer would block the open.
  const std::string fifo = dir_.str() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/urandom"), fifo}) {
    err = 0;
    EXPECT_EQ(HashFileOp(err, path, 3, NoDialog), "") << path;
    EXPECT_EQ(err, kErrFileUnreadable) << path;
  }
  if (geteuid() != 0) {  // root reads anything
    const std::string locked = Write("locked", "secret");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_EQ(HashFileOp(err, locked, 3, NoDialog), "");
    EXPECT_EQ(err, kErrFileUnreadable);
  }
}

TEST_F(HashFileTest, EmptyNameAsksTheDialog) {
  const std::string path = Write("picked", "picked content");
  int calls = 0;
  int32_t err = -1;
  auto pick = [&](std::string& chosen) {
    ++calls;
    chosen = path;
    return 0;
  };
  EXPECT_EQ(HashFileOp(err, "", 1, pick), Expected("MD5", "picked content"));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(calls, 1);
  for (int32_t rc : {kErrCancelled, kErrNoMemory}) {
    EXPECT_EQ(HashFileOp(err, "", 1, [rc](std::string&) { return rc; }), "");
    EXPECT_EQ(err, rc);
  }
}

// Several reading pieces (and a partial last one) give the same digest as
// one pass over the whole content.
TEST_F(HashFileTest, MultiChunkFileMatchesOpenSsl) {
  std::mt19937_64 rng(99);
  const Bytes content = test::RandomBytes(rng, (3 << 20) + 12345);
  const std::string path = Write("big", std::string(content.begin(), content.end()));
  int32_t err = -1;
  for (const auto& [flags, name] :
       {std::pair{1, "MD5"}, {2, "SHA1"}, {3, "SHA256"}, {4, "SHA512"}}) {
    EXPECT_EQ(HashFileOp(err, path, flags, NoDialog),
              test::ToHex(test::OpenSslDigest(name, content.data(), content.size())));
  }
}

}  // namespace
}  // namespace fw::crypto
