// Fuzz target: the browser door's native-messaging input. The bytes are a
// stream of frames (lengths of any size, broken JSON, huge numbers, unknown
// methods) fed through the framing and a session whose control is a stand-in.
// Every reply must be valid JSON that fits one browser message; nothing may
// crash or hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "json.h"
#include "protocol.h"

namespace {

class Source : public fwnm::ByteSource {
 public:
  Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  Result Read(void* out, size_t size) override {
    if (pos_ == size_) return Result::kEnd;
    if (size_ - pos_ < size) return Result::kError;
    std::memcpy(out, data_ + pos_, size);
    pos_ += size;
    return Result::kOk;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class Control : public fwcapi::Door {
 public:
  bool Call(const std::string& method, const fwcapi::CallArgs& args, fwcapi::CallOutcome* out,
            std::string*) override {
    out->isString = true;
    // Echoes the arguments four times (any bytes), so that small inputs make
    // replies that go in pieces.
    for (int i = 0; i < 4; ++i) {
      for (const auto& a : args) out->text += a;
    }
    out->text += method;
    return true;
  }
  bool ParamKinds(const std::string& method, std::string* kinds) override {
    if (method == "Hash")
      *kinds = "SI";
    else if (method == "GetVersion")
      kinds->clear();
    else
      return false;
    return true;
  }
};

void CheckReply(const std::string& reply) {
  fwnm::Json j;
  std::string error;
  if (reply.size() > fwnm::kMaxReplyBytes || !fwnm::ParseJson(reply, &j, &error) ||
      j.kind != fwnm::Json::Kind::kObject) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Source in(data, size);
  fwnm::Session session(
      [](const std::string&, std::string*) { return std::make_unique<Control>(); },
      [](const std::string& origin) { return origin.size() % 2 == 0; }, true);
  for (;;) {
    std::string body, error;
    const fwnm::FrameResult r = fwnm::ReadFrame(in, &body, &error);
    if (r == fwnm::FrameResult::kEnd || r == fwnm::FrameResult::kBroken) break;
    if (r == fwnm::FrameResult::kTooLarge) {
      CheckReply(fwnm::ErrorReply(std::nullopt, error));
      continue;
    }
    for (const auto& reply : session.Handle(body)) CheckReply(reply);
    // The same body on its own, so that a text without framing is read too.
    fwnm::Json j;
    fwnm::ParseJson(body, &j, &error);
  }
  return 0;
}
