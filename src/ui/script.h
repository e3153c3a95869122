// Scripts of user actions: the answer files of the scripted dialog host and
// the test hook of the dialog helper share one line format (docs/dialogs.md).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/dialog_model.h"

namespace fw::ui {

struct ScriptAction {
  enum class Op {
    kType,           // type ID TEXT
    kClick,          // click ID (ok = click 1, cancel = click 2)
    kClose,          // close
    kChoose,         // choose PATH
    kCancelBrowser,  // cancel-browser
    kSelect,         // select ROW | select none
    kExpectMessage,  // expect-message TEXT
    kExpectText,     // expect-text ID TEXT
    kExpectEnabled,  // expect-enabled ID 0|1
    kExpectRow,      // expect-row ROW TEXT
    kShot,           // shot FILE (dialog helper test hook only)
    kExpectFits,     // expect-fits: every label's text fits its box (helper only)
    kWait,           // wait MS (dialog helper test hook only)
  };
  Op op = Op::kClick;
  int id = 0;
  std::string text;
  int line = 0;
};

// ScriptBlock is the answer to one dialog: the dialog it expects ("202",
// "open", "*" for any) and the actions, in order.
struct ScriptBlock {
  std::string dialog;
  int line = 0;
  std::vector<ScriptAction> actions;
};

// ParseScript reads a script; false with "line N: reason" on the first line
// it does not understand.
bool ParseScript(std::string_view text, std::vector<ScriptBlock>* blocks, std::string* error);

// BlockMatches is true when `block` answers the dialog named `dialogKey`
// ("201".."207", "open"); the names of docs/dialogs.md are accepted too.
bool BlockMatches(const ScriptBlock& block, std::string_view dialogKey);

// PlayBlock performs a block's actions on a model, in order. An action the
// user could not do (a disabled button, a read-only field) or an expectation
// that does not hold stops it: false with the reason. A dialog still open
// after the last action is closed as with its close box. A view request of
// the picker is shown and dismissed at once.
bool PlayBlock(const ScriptBlock& block, DialogModel& model, std::string* error);

// SameShownText compares what a dialog shows with what a script expects,
// taking "\\" and "/" as the same: dialogs show paths with "/", and answer
// files may name them in either form.
bool SameShownText(std::string_view shown, std::string_view expected);

}  // namespace fw::ui
