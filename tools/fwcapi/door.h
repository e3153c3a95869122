// Doors through which fwcapi reaches the engine: the automation interface by
// name (as a page's script calls it), the library's C exports, and any door
// another source file registers (RegisterDoor).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fwcapi {

// One argument as typed on the command line (UTF-8). An argument of a list
// parameter ('L') carries its items, each ended by a NUL character (which no
// text may hold: a text ends at its first NUL); a last item without one is
// an item too, so that one typed word is a list of one.
using CallArgs = std::vector<std::string>;

std::string JoinListArg(const std::vector<std::string>& items);
// AppendListItem adds one item (up to its first NUL) to a list argument.
void AppendListItem(std::string_view item, std::string* arg);
// SplitListArg gives the items of a list argument, as views into it.
std::vector<std::string_view> SplitListArg(std::string_view arg);

struct CallOutcome {
  bool isString = false;
  std::string text;  // UTF-8, when isString
  bool isList = false;
  std::vector<std::string> items;  // UTF-8, when isList
  int32_t batchErrorIndex = -1;    // GetBatchErrorIndex, when isList
  int32_t number = 0;
  int32_t errorCode = 0;
  int32_t capiErrorCode = 0;
  std::string errorMsg;  // UTF-8
};

class Door {
 public:
  virtual ~Door() = default;
  // Call runs one operation by name. False with `error` set when the call
  // could not be made (unknown method, wrong arguments): a usage error.
  virtual bool Call(const std::string& method, const CallArgs& args, CallOutcome* out,
                    std::string* error) = 0;
  // ParamKinds gives one letter per parameter of `method` ('S' string, 'I'
  // 32-bit integer, 'L' list of strings), from the door's own description of
  // the method; false when the method is unknown or the door cannot tell.
  virtual bool ParamKinds(const std::string& method, std::string* kinds) {
    (void)method;
    (void)kinds;
    return false;
  }
};

using DoorFactory = std::unique_ptr<Door> (*)(std::string* error);
bool RegisterDoor(const char* name, DoorFactory factory);

// Options given on the command line after --door=NAME, each "--key=value".
using DoorOptions = std::vector<std::string>;
using DoorFactoryWithOptions = std::unique_ptr<Door> (*)(const DoorOptions& options,
                                                         std::string* error);
bool RegisterDoor(const char* name, DoorFactoryWithOptions factory);

// MakeDoor creates the door of that name; null with `error` when unknown,
// when it cannot be opened, or when it takes none of the options given.
std::unique_ptr<Door> MakeDoor(const std::string& name, std::string* error);
std::unique_ptr<Door> MakeDoor(const std::string& name, const DoorOptions& options,
                               std::string* error);

// ParseInt32 reads a decimal or 0x-hexadecimal integer (optionally negative);
// hexadecimal may name the full 32-bit range (0xFFFFFFFF is -1).
bool ParseInt32(const std::string& text, int32_t* out);

// IntegerError says why `text` is no 32-bit integer argument (out of range,
// or not a number at all); `what` names the argument.
std::string IntegerError(const std::string& what, const std::string& text);

// MethodHelp is one method's reference from the list of operations: its
// text (signature first) and the error codes it can leave.
struct MethodHelp {
  const char* name;
  const char* text;
  const char* example;
  std::vector<int> errors;
};
const std::vector<MethodHelp>& MethodHelps();
// FindMethodHelp looks a method up without regard to letter case.
const MethodHelp* FindMethodHelp(const std::string& name);

// ArgumentCountError says how many arguments `method` takes, shows its
// signature and points at its help.
std::string ArgumentCountError(const std::string& method, size_t count);

// LibraryPath is the library beside this program (../lib/libFenwickATLv2.so)
// unless FWCAPI_LIBRARY names another.
std::string LibraryPath();
#ifdef _WIN32
// ProgramFolder is the folder of this program, without a separator at the
// end ("" when the system cannot say).
std::string ProgramFolder();
#endif

}  // namespace fwcapi
