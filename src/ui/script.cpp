#include "ui/script.h"

#include <charconv>
#include <utility>

#include "platform/host/dialog_fs.h"

namespace fw::ui {

namespace {

using Op = ScriptAction::Op;

struct Alias {
  std::string_view name;
  std::string_view key;
};
constexpr Alias kAliases[] = {
    {"confirm", "201"},       {"pfx-file", "202"},     {"change-passwd", "203"},
    {"picker", "204"},        {"passwd-only", "205"},  {"export-pfx", "206"},
    {"export-file", "207"},   {"root-confirm", "208"}, {"key-use", "209"},
    {"batch-confirm", "210"}, {"card-pin", "211"},
};

// A name without an alias passes through unchanged, which lets "202", "open" and "*" work and
// means that a misspelt name is not reported here.
std::string_view CanonicalDialog(std::string_view name) {
  for (const Alias& a : kAliases) {
    if (a.name == name) return a.key;
  }
  return name;
}

// Takes a whole decimal number only: "12" and "-1" pass, while "12x", "+1" and out-of-range values
// fail. After "12x" *out already holds 12, so callers must go by the result.
bool ParseInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits "word rest": the word, then everything after one space, verbatim.
std::pair<std::string_view, std::string_view> Word(std::string_view s) {
  // Only the first space separates: "303  a" gives "303" and " a", so spaces that belong to a
  // typed text survive.
  const size_t sp = s.find(' ');
  if (sp == std::string_view::npos) return {s, {}};
  return {s.substr(0, sp), s.substr(sp + 1)};
}

std::string LineError(int line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

}  // namespace

bool ParseScript(std::string_view text, std::vector<ScriptBlock>* blocks, std::string* error) {
  blocks->clear();
  int lineNo = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    line.remove_prefix(lead);
    if (line.empty() || line.front() == '#') continue;

    auto [verb, rest] = Word(line);
    if (verb == "dialog") {
      if (rest.empty()) {
        *error = LineError(lineNo, "dialog needs a name");
        return false;
      }
      blocks->push_back({std::string(CanonicalDialog(rest)), lineNo, {}});
      continue;
    }
    if (blocks->empty()) {
      *error = LineError(lineNo, "an action before the first \"dialog\" line");
      return false;
    }
    ScriptAction a;
    a.line = lineNo;
    auto needId = [&](std::string_view s, bool withText) {
      auto [idText, tail] = Word(s);
      if (!ParseInt(idText, &a.id)) return false;
      a.text = std::string(tail);
      return withText || tail.empty();
    };
    bool ok = true;
    if (verb == "type") {
      a.op = Op::kType;
      ok = needId(rest, true);
    } else if (verb == "click") {
      a.op = Op::kClick;
      ok = needId(rest, false);
    } else if (verb == "ok" || verb == "cancel") {
      a.op = Op::kClick;
      a.id = verb == "ok" ? kIdOk : kIdCancel;
      ok = rest.empty();
    } else if (verb == "close") {
      a.op = Op::kClose;
    } else if (verb == "choose") {
      a.op = Op::kChoose;
      a.text = std::string(rest);
    } else if (verb == "cancel-browser") {
      a.op = Op::kCancelBrowser;
    } else if (verb == "select") {
      a.op = Op::kSelect;
      a.id = -1;
      ok = rest == "none" || ParseInt(rest, &a.id);
    } else if (verb == "expect-message") {
      a.op = Op::kExpectMessage;
      a.text = std::string(rest);
    } else if (verb == "expect-text") {
      a.op = Op::kExpectText;
      ok = needId(rest, true);
    } else if (verb == "expect-row") {
      a.op = Op::kExpectRow;
      ok = needId(rest, true);
    } else if (verb == "expect-enabled") {
      a.op = Op::kExpectEnabled;
      ok = needId(rest, true) && (a.text == "0" || a.text == "1");
    } else if (verb == "shot") {
      a.op = Op::kShot;
      a.text = std::string(rest);
      ok = !rest.empty();
    } else if (verb == "expect-fits") {
      a.op = Op::kExpectFits;
      ok = rest.empty();
    } else if (verb == "wait") {
      a.op = Op::kWait;
      ok = ParseInt(rest, &a.id);
    } else {
      *error = LineError(lineNo, "unknown action \"" + std::string(verb) + "\"");
      return false;
    }
    if (!ok) {
      // Only the verb: the rest of the line may be a password to type.
      *error = LineError(lineNo, "cannot read the \"" + std::string(verb) + "\" line");
      return false;
    }
    blocks->back().actions.push_back(std::move(a));
  }
  return true;
}

// Compares exactly. Aliases were already replaced while parsing, so dialogKey must be the number
// as text, not a name such as "picker".
bool BlockMatches(const ScriptBlock& block, std::string_view dialogKey) {
  return block.dialog == "*" || block.dialog == dialogKey;
}

bool SameShownText(std::string_view shown, std::string_view expected) {
  if (shown.size() != expected.size()) return false;
  for (size_t i = 0; i < shown.size(); ++i) {
    // Working on single bytes cannot hit the inside of a multi-byte UTF-8 character, whose bytes
    // are all 0x80 or above.
    const char a = shown[i] == '\\' ? '/' : shown[i];
    const char b = expected[i] == '\\' ? '/' : expected[i];
    if (a != b) return false;
  }
  return true;
}

bool PlayBlock(const ScriptBlock& block, DialogModel& model, std::string* error) {
  auto* picker = dynamic_cast<CertPickerModel*>(&model);
  for (const ScriptAction& a : block.actions) {
    if (model.end() != DialogEnd::kRunning) {
      *error = LineError(a.line, "the dialog has already ended");
      return false;
    }
    bool done = true;
    std::string why = "the user cannot do this now";
    switch (a.op) {
      case Op::kType:
        done = model.Type(a.id, a.text);
        break;
      case Op::kClick:
        done = model.Click(a.id);
        break;
      case Op::kClose:
        done = model.Close();
        break;
      case Op::kChoose:
        // As a browser returns it, and as the person chose it.
        done = model.Choose(a.text);
        why = "no browser is open";
        break;
      case Op::kCancelBrowser:
        done = model.CancelBrowser();
        why = "no browser is open";
        break;
      case Op::kSelect:
        done = model.SelectRow(a.id);
        break;
      case Op::kExpectMessage:
        done = !model.messages().empty() && SameShownText(model.messages().back().text, a.text);
        why = "the last message box says \"" +
              (model.messages().empty() ? std::string("(none)") : model.messages().back().text) +
              "\"";
        break;
      case Op::kExpectText: {
        // A password field's text is never repeated in a report.
        const Control* c = model.Find(a.id);
        const bool secret = c != nullptr && c->kind == ControlKind::kPasswordEdit;
        done = secret ? model.Text(a.id) == a.text : SameShownText(model.Text(a.id), a.text);
        why = "control " + std::to_string(a.id) +
              (secret ? std::string(" holds another password")
                      : " shows \"" + std::string(model.Text(a.id)) + "\"");
        break;
      }
      case Op::kExpectRow: {
        const std::optional<std::string> row = model.ListRowText(a.id);
        done = row && SameShownText(*row, a.text);
        why = "row " + std::to_string(a.id) +
              (row ? " shows \"" + *row + "\"" : std::string(" is not in a list"));
        break;
      }
      case Op::kExpectEnabled:
        done = model.IsEnabled(a.id) == (a.text == "1");
        why = std::string("control ") + std::to_string(a.id) +
              (model.IsEnabled(a.id) ? " is enabled" : " is disabled");
        break;
      case Op::kShot:
      case Op::kWait:
      case Op::kExpectFits:
        break;  // only the dialog helper's test hook takes pictures and time
    }
    if (!done) {
      *error = LineError(a.line, why);
      return false;
    }
    if (picker != nullptr) picker->TakeViewRequest();
  }
  if (model.end() == DialogEnd::kRunning) {
    model.CancelBrowser();
    model.Close();
  }
  return true;
}

}  // namespace fw::ui
