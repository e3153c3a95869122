/*
 * Checks the answer scripts and the messages between a launcher and a dialog, without opening a
 * window. Script text goes through ParseScript into blocks, and PlayBlock runs one block against a
 * dialog model, stopping with a reason at the first action that does not fit. A request message
 * becomes a model through ModelFromRequest, and ReplyFromModel turns the finished model into the
 * answer. The models are driven directly, so a failure here points to the parser, the player, the
 * encoding or the model.
 */
#include "ui/script.h"

#include <gtest/gtest.h>

#include "ui/dialog_request.h"
#include "ui/message.h"

namespace fw::ui {
namespace {

// For scripts that must parse. It uses EXPECT because ASSERT cannot be used in a function that
// returns a value, so after a failure the test goes on with whatever blocks were read.
std::vector<ScriptBlock> Parse(std::string_view text) {
  std::vector<ScriptBlock> blocks;
  std::string error;
  EXPECT_TRUE(ParseScript(text, &blocks, &error)) << error;
  return blocks;
}

TEST(Script, ReadsBlocksActionsAndTextsVerbatim) {
  // Spaces before the verb are dropped, but after the id and one space the text is kept to the end
  // of the line, inner and trailing spaces included. Comments, empty lines and a carriage return
  // at the line's end do not count.
  const auto blocks = Parse(
      "# answers\n"
      "dialog pfx-file\n"
      "  type 303 two  spaces \n"
      "click 301\r\n"
      "choose C:\\certs\\a.pfx\n"
      "ok\n"
      "\n"
      "dialog *\n"
      "select none\n"
      "type 303\n");
  ASSERT_EQ(blocks.size(), 2u);
  // The dialog's name is stored as its number, so pfx-file and 202 select the same dialog.
  EXPECT_EQ(blocks[0].dialog, "202");
  ASSERT_EQ(blocks[0].actions.size(), 4u);
  EXPECT_EQ(blocks[0].actions[0].op, ScriptAction::Op::kType);
  EXPECT_EQ(blocks[0].actions[0].id, 303);
  EXPECT_EQ(blocks[0].actions[0].text, "two  spaces ");
  EXPECT_EQ(blocks[0].actions[2].text, "C:\\certs\\a.pfx");
  EXPECT_EQ(blocks[0].actions[3].id, kIdOk);
  EXPECT_TRUE(BlockMatches(blocks[1], "205"));
  // "select none" is kept as row -1.
  EXPECT_EQ(blocks[1].actions[0].id, -1);
  EXPECT_EQ(blocks[1].actions[1].text, "");
  EXPECT_FALSE(BlockMatches(blocks[0], "206"));
}

TEST(Script, RefusesWhatItDoesNotUnderstand) {
  // In order: an action before any dialog line, an id that is no number, an unknown verb, a dialog
  // line without a dialog, a state other than 0 or 1, extra words after ok, and a row that is no
  // number.
  const char* bad[] = {"click 1\n",
                       "dialog 202\nclick one\n",
                       "dialog 202\npress 1\n",
                       "dialog\n",
                       "dialog 202\nexpect-enabled 1 yes\n",
                       "dialog 202\nok now\n",
                       "dialog 210\nexpect-row first BUY\n"};
  for (const char* text : bad) {
    std::vector<ScriptBlock> blocks;
    std::string error;
    EXPECT_FALSE(ParseScript(text, &blocks, &error)) << text;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
  // The reason goes to the log: a line that typed a password is named by
  // its number and verb, never repeated.
  const char* secretLines[] = {"dialog 202\ntype 3O3 hunter2\n",
                               "dialog 202\nexpect-text x hunter2\n",
                               "dialog 202\nclick 301 hunter2\n"};
  for (const char* text : secretLines) {
    std::vector<ScriptBlock> blocks;
    std::string error;
    EXPECT_FALSE(ParseScript(text, &blocks, &error)) << text;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
}

TEST(Script, PlayDrivesTheModelAndChecksExpectations) {
  ExportPfxModel m("", "a.pfx", "", {6, 10}, PlatformDialogFs());
  // OK is disabled while the passwords are empty and enabled once both have six characters, the
  // minimum. It compares them only when pressed: abcdef and abcdeg raise the message and leave the
  // dialog open for the cancel.
  const auto blocks = Parse(
      "dialog 206\n"
      "expect-text 306 請設定憑證密碼(英文或數字6～10碼)\n"
      "expect-enabled 1 0\n"
      "type 303 abcdef\n"
      "type 304 abcdeg\n"
      "expect-enabled 1 1\n"
      "ok\n"
      "expect-message 密碼不一致\n"
      "cancel\n");
  std::string error;
  // True means that every action could be carried out, not that the dialog was confirmed; m.end()
  // tells how it ended.
  EXPECT_TRUE(PlayBlock(blocks[0], m, &error)) << error;
  EXPECT_EQ(m.end(), DialogEnd::kCancel);
}

TEST(Script, PlayStopsAtWhatAUserCouldNotDo) {
  struct Case {
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      {"dialog 206\nok\n", "line 2: the user cannot do this now"},              // OK disabled
      {"dialog 206\ntype 302 C:\\x\n", "line 2: the user cannot do this now"},  // read-only
      {"dialog 206\nchoose C:\\x\n", "line 2: no browser is open"},
      {"dialog 206\nexpect-message x\n", "line 2: the last message box says \"(none)\""},
      {"dialog 206\ncancel\ncancel\n", "line 3: the dialog has already ended"},
      {"dialog 206\ntype 303 secret\nexpect-text 303 other\n",
       "line 3: control 303 holds another password"},
      {"dialog 206\nexpect-text 302 x\n", "line 2: control 302 shows \"\""},
      {"dialog 206\nexpect-row 0 x\n", "line 2: row 0 is not in a list"},
  };
  for (const Case& c : cases) {
    ExportPfxModel m("", "a.pfx", "", {0, 16}, PlatformDialogFs());
    std::string error;
    EXPECT_FALSE(PlayBlock(Parse(c.script)[0], m, &error)) << c.script;
    EXPECT_EQ(error, c.reason);
  }
}

TEST(Script, ABlockThatLeavesTheDialogOpenClosesIt) {
  PasswdOnlyModel m("");
  std::string error;
  ASSERT_TRUE(PlayBlock(Parse("dialog 205\ntype 303 pw\n")[0], m, &error));
  EXPECT_EQ(m.end(), DialogEnd::kCancel);
}

TEST(Message, RoundTripsAndRefusesDamagedBytes) {
  Message m;
  m.Set("dialog", "202");
  // The length is given because the constructor would otherwise stop at the zero byte; values may
  // hold any bytes.
  m.Set("passwd", std::string("a\0b", 3));
  m.SetInt("min", -3);
  m.Set("dialog", "203");  // replaces
  const std::string bytes = m.Encode();
  const std::optional<Message> back = Message::Decode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->fields(), m.fields());
  EXPECT_EQ(back->GetInt("min", 0), -3);
  EXPECT_EQ(back->GetOr("dialog"), "203");
  EXPECT_EQ(back->GetInt("passwd", 7), 7);  // not a number
  // Every shorter prefix must be refused, the empty one included, and so must one byte too many: a
  // message has to end exactly where its fields do.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(Message::Decode(bytes.substr(0, cut)).has_value()) << cut;
  }
  EXPECT_FALSE(Message::Decode(bytes + "x").has_value());
  // Swaps the first six bytes for another header and leaves the rest intact.
  EXPECT_FALSE(Message::Decode("FWDLG2" + bytes.substr(6)).has_value());
}

TEST(Message, RequestsBecomeModelsAndModelsBecomeReplies) {
  Message request;
  request.Set(key::kDialog, "204");
  // The row count decides how many rows there are. Row 0 has no fields of its own and still
  // exists, so the filled row keeps index 1.
  request.SetInt(key::kRows, 2);
  request.Set("row.1.c.0", "second");
  request.SetInt("row.1.details", 1);
  request.Set("row.1.l.0", "主旨");
  request.Set("row.1.v.0", "CN=second");
  std::unique_ptr<DialogModel> model = ModelFromRequest(request);
  auto* picker = dynamic_cast<CertPickerModel*>(model.get());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->rows().size(), 2u);
  EXPECT_EQ(picker->rows()[1].cells[0], "second");
  EXPECT_EQ(picker->rows()[1].details[0].second, "CN=second");
  picker->SelectRow(1);
  picker->Click(kIdOk);
  const Message reply = ReplyFromModel(*model);
  EXPECT_EQ(reply.GetInt(key::kEnd, 0), 1);
  EXPECT_EQ(reply.GetInt(key::kIndex, -1), 1);

  Message unknown;
  unknown.Set(key::kDialog, "299");
  EXPECT_EQ(ModelFromRequest(unknown), nullptr);
}

}  // namespace
}  // namespace fw::ui
