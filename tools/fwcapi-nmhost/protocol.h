// The native-messaging protocol between the browser extension and the host.
//
// Each message is a 32-bit length in the machine's byte order followed by
// that many bytes of UTF-8 JSON. One host process serves one control object:
//
//   -> {"type":"open","origin":"https://trade.example.com"}
//   <- {"type":"open","ok":true,"origin":"https://trade.example.com"}
//   -> {"id":7,"method":"Hash","args":["abc",0]}
//   <- {"id":7,"result":"A9993E36...","errorCode":0,"capiErrorCode":0,"errorMsg":"成功(0)"}
//   -> {"id":8,"method":"SignPkcs7Batch","args":[["BUY 2330","SELL 2317"],32768]}
//   <- {"id":8,"result":["MIIG...","MIIG..."],"batchErrorIndex":-1,"errorCode":0,...}
//
// The origin comes from the browser (the extension reads it from the sender
// of the page's message), never from the page. A request the host cannot
// serve is answered {"id":N,"error":"..."} (id null when it could not be
// read). A reply larger than a browser accepts from a host goes in pieces,
//   <- {"id":7,"piece":0,"pieces":3,"data":"..."}
// whose data, joined in order, is the reply's JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door.h"
#include "json.h"

namespace fwnm {

// The largest request the host reads once its control is open; a longer one
// is refused unread.
inline constexpr uint32_t kMaxRequestBytes = 64u << 20;
// Until a control is open only the open request may come, which is small:
// a longer message ends the host before any of it is kept.
inline constexpr uint32_t kMaxUnopenedRequestBytes = 4u << 10;
// The error code a refused origin gets at open, as every method of a control
// would give it ("使用者權限不足").
inline constexpr int32_t kOriginRefusedCode = 5906;
// The largest message a browser takes from a host.
inline constexpr size_t kMaxReplyBytes = 1u << 20;

// ByteSource is where frames come from (the host's standard input; a buffer
// in tests and the fuzz target).
class ByteSource {
 public:
  enum class Result { kOk, kEnd, kError };
  virtual ~ByteSource() = default;
  // Read fills `size` bytes: kEnd when nothing at all was left, kError when
  // the input ended inside them or could not be read.
  virtual Result Read(void* out, size_t size) = 0;
};

enum class FrameResult {
  kFrame,     // `body` holds one message
  kTooLarge,  // refused: its bytes were skipped, `error` says why
  kEnd,       // the browser closed the channel between messages
  kBroken,    // the input ended inside a message
};
// ReadFrame reads one message of at most `limit` bytes; a longer one is
// skipped (so that the channel stays in step) when `skipOversize`, else left
// unread.
FrameResult ReadFrame(ByteSource& in, std::string* body, std::string* error,
                      uint32_t limit = kMaxRequestBytes, bool skipOversize = true);

// Frame puts the length in front of a message.
std::string Frame(std::string_view json);

// SplitReply gives the messages that carry one reply: the reply itself when
// it fits in `maxBytes`, otherwise pieces (see above) of at most `maxBytes`
// each, cut between whole UTF-8 characters.
std::vector<std::string> SplitReply(const std::string& replyJson, std::optional<int64_t> id,
                                    size_t maxBytes = kMaxReplyBytes);

std::string ErrorReply(std::optional<int64_t> id, const std::string& message);

// CheckOrigin decides which origins a page may be served from: a serialised
// origin "https://host[:port]" (lower case, no default port, nothing after
// the authority), and "http://" on the loopback names only when
// `allowHttpLocalhost`. An opaque origin ("null"), a URL and every other
// scheme are refused. Gives the origin, or "" with `error`.
std::string CheckOrigin(const std::string& origin, bool allowHttpLocalhost, std::string* error);

// Session serves one channel: it opens the control when the browser names
// the origin and answers the calls.
class Session {
 public:
  // OpenControl creates the control told the page's origin; null with
  // `error` when it cannot.
  using OpenControl =
      std::function<std::unique_ptr<fwcapi::Door>(const std::string& origin, std::string* error)>;
  // IsAllowed tells whether the machine's allow-list names an origin.
  using IsAllowed = std::function<bool(const std::string& origin)>;
  Session(OpenControl open, IsAllowed allowed, bool allowHttpLocalhost)
      : open_(std::move(open)),
        allowed_(std::move(allowed)),
        allowHttpLocalhost_(allowHttpLocalhost) {}

  // Handle answers one message with the messages to send back.
  std::vector<std::string> Handle(std::string_view body);

  // open tells whether the control is open.
  bool open() const { return control_ != nullptr; }
  // finished tells that the host has nothing more to serve: an open was
  // refused, so no control will ever be opened on this channel.
  bool finished() const { return finished_; }
  // RequestLimit is the largest request the host reads now.
  uint32_t RequestLimit() const { return open() ? kMaxRequestBytes : kMaxUnopenedRequestBytes; }

 private:
  std::vector<std::string> Open(const Json& request);
  // Call takes the texts of the request's arguments over into the call.
  std::vector<std::string> Call(int64_t id, Json& request);

  OpenControl open_;
  IsAllowed allowed_;
  bool allowHttpLocalhost_;
  bool finished_ = false;
  std::unique_ptr<fwcapi::Door> control_;
  std::string origin_;
};

}  // namespace fwnm
