// End to end: "fwcapi store" and the listing operations through "fwcapi run".
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/cert_factory.h"
#include "support/test_env.h"

namespace fw {
namespace {

// Runs the real program as a separate process for each call, so whatever one call leaves for the
// next has to be on disk. Fwcapi returns the exit status and captures standard output alone; error
// messages are discarded, which lets the tests compare the output exactly. Arguments go to the
// shell unquoted.
class StoreCliTest : public test::DataRootTest {
 protected:
  int Fwcapi(const std::string& args, std::string* out) {
    return test::RunCommand(test::BinPath("fwcapi") + " " + args + " 2>/dev/null", out);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (root() / name).string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program opens it. Binary mode keeps DER bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(StoreCliTest, AddListReadAndDeleteThroughTheEngine) {
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("C=TW, O=Bank, CN=Wang Da");
  tmpl.issuer = test::Name("CN=Root CA");
  tmpl.serial = {0x00, 0x8F, 0x01};
  std::vector<uint8_t> der = test::MakeCert(tmpl);
  std::string pem = Write("cert.pem", test::ToPem(der));

  std::string out;
  ASSERT_EQ(Fwcapi("store add MY " + pem, &out), 0);
  // A SHA-1 thumbprint is 20 bytes, 40 hexadecimal digits. The next check makes sure the command
  // printed that and a newline, nothing more.
  const std::string thumbprint = out.substr(0, 40);
  ASSERT_EQ(out, thumbprint + "\n");
  ASSERT_EQ(Fwcapi("store list MY", &out), 0);
  EXPECT_EQ(out, "1\t" + thumbprint + "\tC=TW, O=Bank, CN=Wang Da\n");
  ASSERT_EQ(Fwcapi("store show MY " + thumbprint, &out), 0);
  EXPECT_NE(out.find("\"serial\":\"008F01\""), std::string::npos) << out;

  // The five calls share one process, so the second count has to see the deletion made just before
  // it: 1, then 0. The listing afterwards runs in a new process and shows that the deletion was
  // stored.
  std::string script = Write("script.txt",
                             "GetIECertCount\n"
                             "GetIECertSubject 1\n"
                             "GetIECertFinger 1\n"
                             "DeleteIECert 1\n"
                             "GetIECertCount\n");
  ASSERT_EQ(Fwcapi("run " + script, &out), 0);
  // The delimiter x is needed because the text itself contains )" after the 0, which would end a
  // plain raw string there.
  const std::string ok = R"x(,"errorCode":0,"capiErrorCode":0,"errorMsg":"成功(0)"})x";
  EXPECT_EQ(out, R"({"method":"GetIECertCount","result":1)" + ok + "\n" +
                     R"({"method":"GetIECertSubject","result":"C=TW, O=Bank, CN=Wang Da")" + ok +
                     "\n" + R"({"method":"GetIECertFinger","result":")" + thumbprint + "\"" + ok +
                     "\n" + R"({"method":"DeleteIECert","result":0)" + ok + "\n" +
                     R"({"method":"GetIECertCount","result":0)" + ok + "\n");
  ASSERT_EQ(Fwcapi("store list MY", &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(StoreCliTest, DerFilesDeleteByThumbprintAndErrors) {
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("CN=Der");
  std::vector<uint8_t> der = test::MakeCert(tmpl);
  std::string path = Write("cert.der", std::string(der.begin(), der.end()));
  std::string out;
  ASSERT_EQ(Fwcapi("store add CA " + path, &out), 0);
  std::string thumbprint = out.substr(0, 40);
  ASSERT_EQ(Fwcapi("store add CA " + path, &out), 0);  // replaces, does not duplicate
  ASSERT_EQ(Fwcapi("store list CA", &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  std::string lower = thumbprint;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The thumbprint is accepted in lower case although the program printed it otherwise. The second
  // delete fails because the certificate is already gone, not because of the case.
  ASSERT_EQ(Fwcapi("store delete CA " + lower, &out), 0);
  EXPECT_EQ(Fwcapi("store delete CA " + thumbprint, &out), 1);
  EXPECT_EQ(Fwcapi("store add CA " + Write("junk.txt", "not a certificate"), &out), 1);
  // The store is empty by now, so number 1 names nothing. A failed operation exits with 1; a
  // missing or unknown subcommand, as below, exits with 2.
  EXPECT_EQ(Fwcapi("store show CA 1", &out), 1);
  EXPECT_EQ(Fwcapi("store", &out), 2);
  EXPECT_EQ(Fwcapi("store frobnicate MY", &out), 2);
}

TEST_F(StoreCliTest, SeveralFilesAreAddedInOrderOrNotAtAll) {
  std::vector<std::string> files;
  for (const char* cn : {"CN=One", "CN=Two", "CN=Three"}) {
    test::CertTemplate tmpl;
    tmpl.subject = test::Name(cn);
    std::vector<uint8_t> der = test::MakeCert(tmpl);
    // cn + 3 steps over "CN=", so the first file is One.der.
    files.push_back(Write(std::string(cn + 3) + ".der", std::string(der.begin(), der.end())));
  }
  const std::string junk = Write("junk.der", "not a certificate");
  std::string out;
  // A bad file anywhere in the list leaves the store as it was.
  EXPECT_EQ(Fwcapi("store add MY " + files[0] + " " + junk, &out), 1);
  ASSERT_EQ(Fwcapi("store list MY", &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(Fwcapi("store add MY " + files[0] + " " + files[1] + " " + files[2], &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  ASSERT_EQ(Fwcapi("store list MY", &out), 0);
  EXPECT_NE(out.find("1\t"), std::string::npos);
  size_t one = out.find("CN=One"), two = out.find("CN=Two"), three = out.find("CN=Three");
  // Checking the last position is enough: npos is the largest size_t, so a missing "CN=One" or
  // "CN=Two" makes one of the comparisons below fail.
  ASSERT_NE(three, std::string::npos) << out;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

// An ordinary user whose data root cannot be written (a read-only mount, a
// 0555 folder) still reads the store; nothing is created in the folder.
TEST_F(StoreCliTest, AnUnwritableDataRootIsReadByAnOrdinaryUser) {
  // Changing the owner and the user takes root, and root itself is not held back by mode 0555, so
  // reading as root would prove nothing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run the reader as another user";
  std::string out;
  if (test::RunCommand("command -v setpriv", &out) != 0) GTEST_SKIP() << "no setpriv";
  test::CertTemplate tmpl;
  tmpl.subject = test::Name("CN=Kept");
  tmpl.issuer = test::Name("CN=Root CA");
  std::string pem = Write("cert.pem", test::ToPem(test::MakeCert(tmpl)));
  ASSERT_EQ(Fwcapi("store add MY " + pem, &out), 0);
  // Leaves the database as the only file in the data root, which the count of entries at the end
  // depends on.
  std::filesystem::remove(pem);
  // Hand the data root to "nobody", then take its write permission away.
  ASSERT_EQ(
      test::RunCommand(
          "chown -R 65534:65534 " + root().string() + " && chmod 0555 " + root().string(), &out),
      0);
  // The reader runs a copy of the tool from a folder everyone may enter: the
  // build tree may sit where "nobody" cannot reach (a clone in a 0700 home).
  test::TempDir shared;
  std::filesystem::permissions(
      shared.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
  const std::filesystem::path tool = shared.path() / "fwcapi";
  std::filesystem::copy_file(test::BinPath("fwcapi"), tool);
  // Clearing the groups keeps the reader from holding on to root's supplementary groups.
  // FWCAPI_HOME points the copied tool at the data root prepared above.
  const std::string asNobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ "
      "FWCAPI_HOME=" +
      root().string() + " " + tool.string();
  ASSERT_EQ(test::RunCommand(asNobody + " store list MY", &out), 0);
  EXPECT_NE(out.find("CN=Kept"), std::string::npos) << out;
  const std::string script = (shared.path() / "count.txt").string();
  std::ofstream(script) << "GetIECertCount\n";
  // The file is created by root under the current umask, which may deny others the right to read
  // it.
  ASSERT_EQ(test::RunCommand("chmod 0644 " + script, &out), 0);
  ASSERT_EQ(test::RunCommand(asNobody + " run " + script, &out), 0);
  EXPECT_NE(out.find(R"("result":1,"errorCode":0)"), std::string::npos) << out;
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root())) ++entries;
  EXPECT_EQ(entries, 1u);  // platform.db alone
  test::RunCommand("chmod 0700 " + root().string(), &out);
}

}  // namespace
}  // namespace fw
