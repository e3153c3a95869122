#include "protocol.h"

#include <algorithm>
#include <cstring>

#include "base/secure_zero.h"
#include "cli.h"
#include "interface/site_origin.h"

namespace fwnm {
namespace {

// A request whose id could not be read is answered with the JSON word null in its place.
std::string IdText(std::optional<int64_t> id) { return id ? std::to_string(*id) : "null"; }

// Utf8Length is the length of the character that starts with byte `b`
// (1 for a byte that cannot start one, so that cutting always moves on).
size_t Utf8Length(unsigned char b) {
  // Tested from the highest lead byte down, so E2 gives 3; a continuation byte such as 82 falls
  // through to 1.
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// QuotedLength is what one byte below 0x80 takes inside a JSON string.
size_t QuotedLength(unsigned char c) {
  // SplitReply relies on this to predict the size of fwcapi::JsonString's output. A count too low
  // would push a piece over its limit, so the two must stay in step.
  if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') return 2;
  return c < 0x20 ? 6 : 1;
}

bool IsLoopbackHost(const std::string& origin) {
  // The origin is normalised: "http://host[:port]".
  std::string host = origin.substr(std::strlen("http://"));
  // The bracketed address is handled before the cut at ':' because it contains colons itself.
  // After it only the end or a port may follow.
  if (host.rfind("[::1]", 0) == 0) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  // The whole host is compared, so "localhost:8080" passes once its port is cut, but
  // "localhost.example.com" does not.
  return host == "localhost" || host == "127.0.0.1";
}

// WipedRequest holds a parsed request and wipes its texts when it goes, on
// every path: the arguments may be passwords.
struct WipedRequest {
  Json json;
  ~WipedRequest() { json.Wipe(); }
};

// WipedArgs wipes the arguments' copies made for the call.
struct WipedArgs {
  fwcapi::CallArgs args;
  ~WipedArgs() {
    for (std::string& a : args) fw::WipeString(a);
  }
};

}  // namespace

FrameResult ReadFrame(ByteSource& in, std::string* body, std::string* error, uint32_t limit,
                      bool skipOversize) {
  uint32_t length = 0;
  switch (in.Read(&length, sizeof length)) {
    case ByteSource::Result::kEnd:
      return FrameResult::kEnd;
    case ByteSource::Result::kError:
      return FrameResult::kBroken;
    case ByteSource::Result::kOk:
      break;
  }
  if (length > limit) {
    *error = "the request of " + std::to_string(length) + " bytes is larger than the " +
             std::to_string(limit) + " bytes the host accepts";
    if (!skipOversize) return FrameResult::kTooLarge;
    // Skip the message so that the channel stays in step.
    char buf[64 * 1024];
    for (uint32_t left = length; left > 0;) {
      const uint32_t n = left < sizeof buf ? left : static_cast<uint32_t>(sizeof buf);
      if (in.Read(buf, n) != ByteSource::Result::kOk) return FrameResult::kBroken;
      left -= n;
    }
    return FrameResult::kTooLarge;
  }
  body->resize(length);
  if (length > 0 && in.Read(body->data(), length) != ByteSource::Result::kOk) {
    return FrameResult::kBroken;
  }
  return FrameResult::kFrame;
}

// The length counts bytes, not characters, and is in the machine's own byte order, as native
// messaging requires: "{}" is preceded by 02 00 00 00 on a little-endian machine.
std::string Frame(std::string_view json) {
  const auto length = static_cast<uint32_t>(json.size());
  std::string out(sizeof length, '\0');
  std::memcpy(out.data(), &length, sizeof length);
  out.append(json);
  return out;
}

std::vector<std::string> SplitReply(const std::string& replyJson, std::optional<int64_t> id,
                                    size_t maxBytes) {
  if (replyJson.size() <= maxBytes) return {replyJson};
  // Each piece is {"id":N,"piece":I,"pieces":K,"data":"..."}; leave room for
  // the envelope, then fill the data up to the limit after quoting.
  const std::string head = "{\"id\":" + IdText(id) + ",\"piece\":";
  // The 64 bytes cover what follows head: 19 for the fixed text around the data and up to 20
  // digits for each of the two counters.
  const size_t envelope = head.size() + 64;
  // With id 7 head has 16 bytes, so a limit of 1000 leaves 920. The floor of 16 keeps the loop
  // moving: the quotes and the costliest character take 8, so each piece holds at least one
  // character. With a very small maxBytes, pieces may therefore exceed it.
  const size_t budget = maxBytes > envelope + 16 ? maxBytes - envelope : 16;
  std::vector<std::string> datas;
  size_t pos = 0;
  while (pos < replyJson.size()) {
    // Starts at 2 for the quotes around the data.
    size_t quoted = 2;
    size_t end = pos;
    while (end < replyJson.size()) {
      const size_t len = Utf8Length(static_cast<unsigned char>(replyJson[end]));
      // A character cut off by the end of the reply is taken as far as it goes.
      const size_t take = std::min(len, replyJson.size() - end);
      const size_t cost =
          take > 1 ? take : QuotedLength(static_cast<unsigned char>(replyJson[end]));
      if (quoted + cost > budget) break;
      quoted += cost;
      end += take;
    }
    datas.push_back(replyJson.substr(pos, end - pos));
    pos = end;
  }
  std::vector<std::string> out;
  // A second pass, because each piece states the total, which is known only once all are cut.
  // Pieces count from 0, and one alone need not be valid JSON inside: the data must be joined in
  // order before it is parsed.
  for (size_t i = 0; i < datas.size(); ++i) {
    out.push_back(head + std::to_string(i) + ",\"pieces\":" + std::to_string(datas.size()) +
                  ",\"data\":" + fwcapi::JsonString(datas[i]) + "}");
  }
  return out;
}

std::string ErrorReply(std::optional<int64_t> id, const std::string& message) {
  return "{\"id\":" + IdText(id) + ",\"error\":" + fwcapi::JsonString(message) + "}";
}

std::string CheckOrigin(const std::string& origin, bool allowHttpLocalhost, std::string* error) {
  // The browser gives a serialised origin; anything else (a URL, a text the
  // normalising would have to mend, the opaque origin "null" of a sandboxed
  // document) did not come from where it should and is not guessed at.
  const std::string normal = fw::NormaliseOriginEntry(origin);
  if (normal.empty() || normal != origin) {
    *error = "the page's origin \"" + origin.substr(0, 200) +
             "\" is not served: only a page's own https origin (https://host[:port]) may use the "
             "component, never a sandboxed or opaque one";
    return {};
  }
  if (normal.rfind("https://", 0) == 0) return normal;
  if (allowHttpLocalhost && IsLoopbackHost(normal)) return normal;
  *error = "the page's origin " + normal +
           " is not served: only https pages may use the component (http://localhost only "
           "when the machine's setting allows it)";
  return {};
}

std::vector<std::string> Session::Handle(std::string_view body) {
  // Set up before parsing, so that the part read from a malformed request is wiped as well.
  WipedRequest wiped;
  Json& request = wiped.json;
  std::string error;
  if (!ParseJson(body, &request, &error)) {
    return {ErrorReply(std::nullopt, "the request is not valid JSON: " + error)};
  }
  if (request.kind != Json::Kind::kObject) {
    return {ErrorReply(std::nullopt, "the request is not a JSON object")};
  }
  // Any "type" member decides the route: only "open" is known, and a call must carry none.
  if (const Json* type = request.Find("type"); type != nullptr) {
    if (type->IsString() && type->text == "open") return Open(request);
    return {ErrorReply(std::nullopt, "unknown request type")};
  }
  int64_t id = 0;
  const Json* idField = request.Find("id");
  // Up to 2^53 a double holds every whole number exactly, so the id sent back is the one received.
  if (idField == nullptr || !idField->AsInteger(0, int64_t{1} << 53, &id)) {
    return {ErrorReply(std::nullopt, "the request has no id (a whole number from 0)")};
  }
  return Call(id, request);
}

std::vector<std::string> Session::Open(const Json& request) {
  auto fail = [](const std::string& why) {
    return std::vector<std::string>{"{\"type\":\"open\",\"error\":" + fwcapi::JsonString(why) +
                                    "}"};
  };
  if (control_ != nullptr) return fail("the control is already open for " + origin_);
  // Whatever happens below, this channel opens one control at most: a
  // refused open ends the host.
  finished_ = true;
  const Json* origin = request.Find("origin");
  if (origin == nullptr || !origin->IsString()) return fail("the request names no origin");
  std::string error;
  std::string normal = CheckOrigin(origin->text, allowHttpLocalhost_, &error);
  if (normal.empty()) return fail(error);
  // The allow-list decides before anything is created for the page.
  if (!allowed_(normal)) {
    return {"{\"type\":\"open\",\"error\":" +
            fwcapi::JsonString("the page's origin " + normal +
                               " is not on the machine's allow-list (" +
                               std::to_string(kOriginRefusedCode) + ")") +
            ",\"errorCode\":" + std::to_string(kOriginRefusedCode) + "}"};
  }
  control_ = open_(normal, &error);
  if (control_ == nullptr) return fail(error);
  finished_ = false;
  origin_ = normal;
  return {"{\"type\":\"open\",\"ok\":true,\"origin\":" + fwcapi::JsonString(origin_) + "}"};
}

std::vector<std::string> Session::Call(int64_t id, Json& request) {
  if (control_ == nullptr) return {ErrorReply(id, "the control is not open yet")};
  const Json* method = request.Find("method");
  if (method == nullptr || !method->IsString() || method->text.empty()) {
    return {ErrorReply(id, "the request names no method")};
  }
  const std::string& name = method->text;
  Json* args = request.Find("args");
  Json noArgs;
  noArgs.kind = Json::Kind::kArray;
  if (args == nullptr) args = &noArgs;
  if (args->kind != Json::Kind::kArray) return {ErrorReply(id, "args is not an array")};
  std::string kinds;
  if (!control_->ParamKinds(name, &kinds)) {
    return {ErrorReply(id, "unknown method \"" + name + "\"")};
  }
  if (args->items.size() != kinds.size()) {
    return {ErrorReply(id, name + " takes " + std::to_string(kinds.size()) + " argument(s), not " +
                               std::to_string(args->items.size()))};
  }
  WipedArgs wipedArgs;
  fwcapi::CallArgs& callArgs = wipedArgs.args;
  callArgs.reserve(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    Json& a = args->items[i];
    auto refuse = [&](const char* why) {
      return std::vector<std::string>{
          ErrorReply(id, "argument " + std::to_string(i + 1) + " of " + name + why)};
    };
    if (kinds[i] == 'S') {
      if (!a.IsString()) return refuse(" must be a string");
      // The request's text itself goes to the call (the request is not
      // read again); WipedArgs wipes it.
      callArgs.push_back(std::move(a.text));
    } else if (kinds[i] == 'L') {
      if (a.kind != Json::Kind::kArray) return refuse(" must be an array");
      size_t size = 0;
      for (const Json& item : a.items) {
        if (!item.IsString()) return refuse(" must hold strings only");
        size += item.text.size() + 1;
      }
      // Sized once, so that no shorter copy is left behind in freed memory.
      std::string& list = callArgs.emplace_back();
      list.reserve(size);
      for (const Json& item : a.items) fwcapi::AppendListItem(item.text, &list);
    } else {
      int64_t v = 0;
      if (!a.AsInteger(INT32_MIN, INT32_MAX, &v)) return refuse(" must be a 32-bit integer");
      callArgs.push_back(std::to_string(v));
    }
  }
  fwcapi::CallOutcome outcome;
  std::string error;
  if (!control_->Call(name, callArgs, &outcome, &error)) return {ErrorReply(id, error)};
  std::string reply = "{\"id\":" + std::to_string(id) + ",\"result\":";
  if (outcome.isString) {
    fwcapi::AppendJsonString(outcome.text, &reply);
  } else if (outcome.isList) {
    reply += "[";
    for (size_t i = 0; i < outcome.items.size(); ++i) {
      if (i > 0) reply += ",";
      fwcapi::AppendJsonString(outcome.items[i], &reply);
    }
    reply += "],\"batchErrorIndex\":" + std::to_string(outcome.batchErrorIndex);
  } else {
    reply += std::to_string(outcome.number);
  }
  reply += ",\"errorCode\":" + std::to_string(outcome.errorCode) +
           ",\"capiErrorCode\":" + std::to_string(outcome.capiErrorCode) + ",\"errorMsg\":";
  fwcapi::AppendJsonString(outcome.errorMsg, &reply);
  reply += "}";
  return SplitReply(reply, id);
}

}  // namespace fwnm
