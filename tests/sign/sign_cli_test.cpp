// Two `fwcapi run` processes share a signer through the signer cache: the
// first selects it with SelectSignerEx2, the second takes it over with port
// 1 and signs without any dialog. Once both have ended, the cache is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/capi_engine.h"
#include "pfx/pfx_fixtures.h"
#include "platform/core/codepage.h"
#include "platform/core/storage.h"
#include "support/test_env.h"

namespace fw {
namespace {

using test::PfxFixtures;

class SignCliTest : public test::DataRootTest {
 protected:
  ~SignCliTest() override { plat::Database::CloseAllForTesting(); }

  // RunPair runs `first` in one process and keeps it alive while `second`
  // runs in another; returns the second's output.
  std::string RunPair(const std::string& first, const std::string& second,
                      const std::string& firstDialogs) {
    const std::string dir = root().string();
    const std::string fw = test::BinPath("fwcapi");
    std::ofstream(dir + "/first.txt") << first;
    std::ofstream(dir + "/second.txt") << second;
    // The first process reads its script, then waits (its input stays open)
    // until the second has run.
    std::ofstream(dir + "/pair.sh")
        << "cd '" << dir << "'\n"
        << "( cat first.txt; while [ ! -e done ]; do sleep 0.05; done ) |\n"
        << "  FWCAPI_DIALOGS='" << firstDialogs << "' '" << fw << "' run > a.out 2>&1 &\n"
        << "n=0\n"
        << "until grep -q SelectSignerEx2 a.out 2>/dev/null || [ $n -gt 400 ]; do\n"
        << "  sleep 0.05; n=$((n+1))\n"
        << "done\n"
        << "FWCAPI_DIALOGS=none '" << fw << "' run second.txt > b.out 2>&1\n"
        << "touch done\nwait\ncat a.out\n";
    std::string firstOut;
    EXPECT_EQ(test::RunCommand("sh '" + dir + "/pair.sh'", &firstOut), 0);
    EXPECT_NE(firstOut.find("\"method\":\"SelectSignerEx2\",\"result\":0"), std::string::npos)
        << firstOut;
    return test::ReadText(dir + "/b.out");
  }
};

TEST_F(SignCliTest, SecondProcessTakesOverTheStoreSigner) {
  PfxFixtures::Get().Modern();
  {
    CapiEngine e;
    ASSERT_EQ(
        e.ImportPfxToIE(plat::Bstr::FromWide(plat::Utf8ToWide(PfxFixtures::Get().dir())),
                        plat::Bstr::FromWide(u"modern.pfx"), plat::Bstr::FromWide(u"secret"), 0, 0),
        0);
  }
  const std::string out = RunPair("SelectSignerEx2 '' '' '' 0 '' 256 0\n",
                                  "SelectSignerEx2 '' '' '' 1 '' 512 0\nGetCertSubjectCN\n"
                                  "SignPkcs1 abc 0\n",
                                  "none");
  EXPECT_NE(out.find("\"method\":\"SelectSignerEx2\",\"result\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("\"result\":\"Wang Da\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"method\":\"SignPkcs1\",\"result\":\""), std::string::npos);
  EXPECT_EQ(out.find("\"method\":\"SignPkcs1\",\"result\":\"\""), std::string::npos) << out;

  // Both processes have ended: nothing is remembered any more, so the
  // selection goes to the PFX dialog, which cannot be shown here.
  std::string third;
  test::RunCommand("FWCAPI_DIALOGS=none " + test::BinPath("fwcapi") +
                       " call SelectSignerEx2 '' '' '' 1 '' 512 0",
                   &third);
  EXPECT_NE(third.find("\"errorCode\":5002"), std::string::npos) << third;
}

TEST_F(SignCliTest, SecondProcessTakesOverThePfxSigner) {
  PfxFixtures::Get().Modern();
  const std::string dir = root().string();
  std::filesystem::copy_file(PfxFixtures::Get().Path("modern.pfx"), dir + "/investor.pfx");
  std::ofstream(dir + "/answers.txt") << "dialog pfx-file\ntype 303 secret\nok\n";
  const std::string out =
      RunPair("SelectSignerEx2 '' '" + dir + "' investor.pfx 0 '' 512 0\n",
              "SelectSignerEx2 '' '' '' 1 '' 512 0\nGetSignerPfxFileName\nSignPkcs7 order 0\n",
              "script:" + dir + "/answers.txt");
  EXPECT_NE(out.find("\"method\":\"SelectSignerEx2\",\"result\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("\"result\":\"investor.pfx\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"method\":\"SignPkcs7\",\"result\":\"MII"), std::string::npos) << out;
}

}  // namespace
}  // namespace fw
