// "fwcapi call" and "fwcapi run": one operation, or one per line of a script,
// on one engine, each printed as one JSON line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "base/error_codes.h"
#include "cli.h"
#include "door.h"

namespace fwcapi {
namespace {

// Runs operations through a door, the chosen way into the component, and prints each outcome as
// one JSON line. Both commands take the leading door options off with TakeDoor, build the door
// with MakeDoor and pass a method name with its arguments to the door's Call. "run" keeps one door
// for the whole script, so its lines share an engine, and uses SplitWords to turn each line into
// words. An error code from an operation is part of the printed outcome and leaves the exit status
// at 0; only a usage error or a refused call ends a command early.
constexpr const char* kCallUsage =
    "  fwcapi call [--door=automation|exports|progid [--origin=URL] [--dispatch-only]] METHOD "
    "[ARG...]\n"
    "      run one operation and print {method, result, errorCode, capiErrorCode, errorMsg};\n"
    "      progid creates the registered control as a page does (see fwcapi register),\n"
    "      --origin tells it the page's site, --dispatch-only reads the error pair through\n"
    "      IDispatch after the call instead of with it";
constexpr const char* kRunUsage =
    "  fwcapi run [--echo] [--door=automation|exports|progid [--origin=URL] [--dispatch-only]] "
    "[FILE]\n"
    "      run one operation per line of FILE (or standard input) on one engine;\n"
    "      words are split as a shell does ('single', \"double\" quotes), # starts a comment;\n"
    "      --echo prints each line (its comment too) as \"> LINE\" before its result";

// A memory error ("配置記憶體發生錯誤") in a terminal is nearly always a dialog that
// could not be shown; say so, since the catalogue text does not.
void HintAtDialogs(const CallOutcome& o) {
  if (o.errorCode != fw::ec::kMemory) return;
  const char* mode = std::getenv("FWCAPI_DIALOGS");
  const bool display =
      std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  // An unset or empty FWCAPI_DIALOGS counts as "gtk", the case in which a display is needed.
  const bool gtk = mode == nullptr || *mode == '\0' || std::string_view(mode) == "gtk";
  // With GTK dialogs and a display the dialog could have been shown, so the hint would mislead.
  if (gtk && display) return;
  std::fprintf(stderr,
               "fwcapi: hint: error %d here means the operation's dialog could not be shown (%s); "
               "run it on a desktop, or answer dialogs from a file with "
               "FWCAPI_DIALOGS=script:FILE (docs/dialogs.md)\n",
               o.errorCode, gtk ? "no DISPLAY" : "FWCAPI_DIALOGS chooses no dialogs");
}

void Print(const std::string& method, const CallOutcome& o) {
  std::string result = o.isString ? JsonString(o.text) : std::to_string(o.number);
  // A list takes precedence over the text or number chosen above. Items a and b give ["a","b"],
  // and an empty list gives [].
  if (o.isList) {
    result = "[";
    for (size_t i = 0; i < o.items.size(); ++i) result += (i ? "," : "") + JsonString(o.items[i]);
    result += "]";
  }
  std::printf(
      "{\"method\":%s,\"result\":%s,\"errorCode\":%d,\"capiErrorCode\":%d,\"errorMsg\":%s}\n",
      JsonString(method).c_str(), result.c_str(), o.errorCode, o.capiErrorCode,
      JsonString(o.errorMsg).c_str());
  // Flushed so that the result appears before the hint on standard error, and so that a reader on
  // a pipe gets each line as soon as it is done.
  std::fflush(stdout);
  HintAtDialogs(o);
}

// Splits off a leading --door=NAME option and the door's own --key=value
// options that follow it.
bool TakeDoor(std::vector<std::string>* args, std::string* door, DoorOptions* options) {
  *door = "automation";
  options->clear();
  // Door options are recognised only after a leading --door=; without it the arguments stay
  // untouched and the door is "automation".
  if (!args->empty() && args->front().rfind("--door=", 0) == 0) {
    *door = args->front().substr(7);
    args->erase(args->begin());
    // Takes every following word that starts with "--", so the method or script file is the first
    // word that does not.
    while (!args->empty() && args->front().rfind("--", 0) == 0 && args->front() != "--") {
      options->push_back(args->front());
      args->erase(args->begin());
    }
  }
  return !door->empty();
}

int Call(const std::vector<std::string>& in) {
  std::vector<std::string> args = in;
  std::string doorName, error;
  DoorOptions options;
  // TakeDoor removes what it uses, so args must be tested for emptiness after it; args[0] and
  // begin() + 1 below rely on that.
  if (!TakeDoor(&args, &doorName, &options) || args.empty()) {
    return UsageError("call", "no method given");
  }
  auto door = MakeDoor(doorName, options, &error);
  if (door == nullptr) return UsageError("call", error);
  CallOutcome out;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!door->Call(args[0], rest, &out, &error)) return UsageError("call", error);
  Print(args[0], out);
  return 0;
}

}  // namespace

// SplitWords splits a script line into words: single and double quotes keep
// everything up to the closing quote, a backslash is an ordinary character
// everywhere (paths use it, "C:\\certs\\" among them), and an unquoted #
// ends the line.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  std::string cur;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // Pushes only when a word was begun, so a run of blanks yields no empty words.
      if (inWord) words->push_back(cur);
      cur.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      // Only a # at the start of a word begins a comment; a#b stays one word.
      break;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) {
        *error = "unterminated single quote";
        return false;
      }
      // Quoted text joins the current word, so a'b c'd becomes the single word "ab cd".
      cur += line.substr(i + 1, end - i - 1);
      // Set even when nothing stood between the quotes, so '' passes an empty argument.
      inWord = true;
      // Moves to the closing quote, and the loop's ++i then steps past it.
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) cur += line[j];
      if (j >= line.size()) {
        *error = "unterminated double quote";
        return false;
      }
      inWord = true;
      i = j;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words->push_back(cur);
  return true;
}

namespace {

int Run(const std::vector<std::string>& in) {
  std::vector<std::string> args = in;
  bool echo = false;
  // Only recognised as the first argument; after --door= it would be collected as one of the
  // door's options.
  if (!args.empty() && args.front() == "--echo") {
    echo = true;
    args.erase(args.begin());
  }
  std::string doorName, error;
  DoorOptions options;
  if (!TakeDoor(&args, &doorName, &options)) return UsageError("run", "empty door name");
  if (args.size() > 1) return UsageError("run", "at most one script file");
  std::ifstream file;
  std::istream* input = &std::cin;
  if (!args.empty() && args[0] != "-") {
    file.open(args[0]);
    if (!file) return UsageError("run", "cannot read " + args[0]);
    input = &file;
  }
  auto door = MakeDoor(doorName, options, &error);
  if (door == nullptr) return UsageError("run", error);
  std::string line;
  int lineNo = 0;
  while (std::getline(*input, line)) {
    // Counts blank and comment lines too, so the number in an error message matches the script.
    ++lineNo;
    std::vector<std::string> words;
    if (!SplitWords(line, &words, &error)) {
      return UsageError("run", "line " + std::to_string(lineNo) + ": " + error);
    }
    // Blank and comment-only lines are skipped before the echo, so they are not printed either.
    if (words.empty()) continue;
    if (echo) {
      std::printf("> %s\n", line.c_str());
      std::fflush(stdout);
    }
    CallOutcome out;
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // False means the call could not be made at all, and the script stops there with the results
    // so far already printed. An operation that ran and failed goes to Print, and the next line
    // follows.
    if (!door->Call(words[0], rest, &out, &error)) {
      return UsageError("run", "line " + std::to_string(lineNo) + ": " + error);
    }
    Print(words[0], out);
  }
  return 0;
}

FWCAPI_SUBCOMMAND("call", kCallUsage, Call);
FWCAPI_SUBCOMMAND("run", kRunUsage, Run);

}  // namespace
}  // namespace fwcapi
