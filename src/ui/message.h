// Message is the record that carries a dialog request to a host and the
// user's answer back: an ordered list of (key, value) texts. It crosses the
// channel to the dialog helper, so it is also where passwords travel; every
// value is wiped when the message is destroyed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/secure_bytes.h"

namespace fw::ui {

// The fields of a message: a vector whose blocks are wiped when it grows or
// goes, so that short values kept inside the strings leave no copy either.
using MessageFields = std::vector<std::pair<std::string, std::string>,
                                  plat::WipingAllocator<std::pair<std::string, std::string>>>;

class Message {
 public:
  Message() = default;
  ~Message();
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  Message(Message&&) = default;
  Message& operator=(Message&&) = default;

  // Set replaces the value of `key`, or appends it.
  void Set(std::string_view key, std::string_view value);
  void SetInt(std::string_view key, int64_t value);
  // Get returns the value of `key`, or null.
  const std::string* Get(std::string_view key) const;
  std::string GetOr(std::string_view key, std::string_view fallback = {}) const;
  // GetInt reads a decimal value; `fallback` when missing or not a number.
  int64_t GetInt(std::string_view key, int64_t fallback) const;
  const MessageFields& fields() const { return fields_; }

  // Encode writes "FWDLG1", the field count and each key and value with a
  // 32-bit little-endian length in front, into a string sized once (no
  // growth leaves a copy of a value behind). Decode refuses anything else,
  // including trailing bytes.
  std::string Encode() const;
  static std::optional<Message> Decode(std::string_view bytes);

 private:
  MessageFields fields_;
};

// Keys of requests and replies.
namespace key {
inline constexpr std::string_view kDialog = "dialog";  // "201".."210", or "open"
inline constexpr std::string_view kOwner = "owner";    // X11 window id, decimal
inline constexpr std::string_view kFolder = "folder";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kPasswd = "passwd";
inline constexpr std::string_view kOldPasswd = "old";
inline constexpr std::string_view kNewPasswd = "new";
inline constexpr std::string_view kConfirm = "confirm";
inline constexpr std::string_view kMin = "min";
inline constexpr std::string_view kMax = "max";
inline constexpr std::string_view kRows = "rows";
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kSerial = "serial";
inline constexpr std::string_view kCommonName = "cn";
inline constexpr std::string_view kValidFrom = "from";
inline constexpr std::string_view kValidTo = "to";
inline constexpr std::string_view kSubject = "subject";
inline constexpr std::string_view kIssuer = "issuer";
inline constexpr std::string_view kThumbprint = "thumbprint";
inline constexpr std::string_view kUse = "use";
inline constexpr std::string_view kCertificate = "cert";
inline constexpr std::string_view kContainer = "container";
inline constexpr std::string_view kToken = "token";
inline constexpr std::string_view kRetry = "retry";     // 1: an earlier PIN was wrong
inline constexpr std::string_view kFinalTry = "final";  // 1: one more wrong PIN locks
inline constexpr std::string_view kPin = "pin";
// How many texts a batch confirmation lists ("text.0" ... hold them), or how
// many uses a key-use question covers.
inline constexpr std::string_view kCount = "count";
inline constexpr std::string_view kTextPrefix = "text.";
inline constexpr std::string_view kEnd = "end";  // reply: 1 OK, 2 Cancel
inline constexpr std::string_view kIndex = "index";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kOpenDialog = "open";
// The web site a control was told it serves (its origin), shown in the dialog.
inline constexpr std::string_view kOrigin = "origin";
}  // namespace key

}  // namespace fw::ui
