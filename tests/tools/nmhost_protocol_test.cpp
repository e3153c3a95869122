/*
 * Checks the browser host's protocol layer in memory, with no process or real control behind it.
 * Bytes go from a buffer through the frame reader, request texts through the JSON parser and the
 * session, and replies through the splitter that keeps each message within a size limit. The
 * session tests supply their own control factory and allow-list callback, so they can see when
 * each is asked and what reaches the control. A session keeps state between requests: calls need a
 * successful open first, and a refused origin finishes it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "json.h"
#include "protocol.h"

namespace fwnm {
namespace {

// A buffer of bytes as the browser's side of the channel.
class BufferSource : public ByteSource {
 public:
  explicit BufferSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // All or nothing: a read either fills `size` bytes or takes none. The end is reported only when
  // the buffer is used up exactly; with some bytes left but too few, it is an error. That
  // difference lets ReadFrame tell a closed channel from a cut-off frame.
  Result Read(void* out, size_t size) override {
    if (pos_ == bytes_.size()) return Result::kEnd;
    if (bytes_.size() - pos_ < size) return Result::kError;
    std::memcpy(out, bytes_.data() + pos_, size);
    pos_ += size;
    return Result::kOk;
  }
  // Counts the bytes handed out so far, which shows whether a refused body was touched.
  size_t consumed() const { return pos_; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// Makes a length prefix alone, in the machine's byte order, so a test can announce a size that the
// bytes after it don't match.
std::string Length(uint32_t n) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &n, 4);
  return s;
}

TEST(NmhostJson, ReadsValidTextsAndRefusesBrokenOnes) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The lone surrogate written as an escape is accepted, while the same surrogate as raw bytes ED
  // A0 80 is refused as bad UTF-8. Likewise `-0` is a number but `01` is not.
  const Case cases[] = {
      {R"({"id":1,"method":"Hash","args":["a\u00e9\ud83d\ude00",-2147483648]})", true},
      {" [1, 2.5e3, -0, true, false, null, {}] ", true},
      {R"("\ud800 alone")", true},
      {"1e400", true},  // huge numbers read as infinity, refused later as integers
      {"", false},
      {"{", false},
      {R"({"a":})", false},
      {R"({"a" 1})", false},
      {"[1,]", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"\"tab\there\"", false},
      {"\"\xC3\x28\"", false},      // broken UTF-8
      {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
      {"\"\xC0\xAF\"", false},      // an overlong form
      {R"("\x")", false},
      {R"("\u12")", false},
      {"[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]", false},  // nested too deeply
      {"{} {}", false},
      {"nul", false},
  };
  for (const auto& c : cases) {
    Json j;
    std::string error;
    EXPECT_EQ(ParseJson(c.text, &j, &error), c.ok) << c.text << ": " << error;
    // A refusal must come with a reason, since the session passes it on in its reply.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  Json j;
  std::string error;
  ASSERT_TRUE(ParseJson(R"({"s":"a\u00e9\ud83d\ude00\ud800","n":4294967295})", &j, &error));
  // The escape pair d83d/de00 joins into one four-byte character, and the lone d800 after it
  // becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(j.Find("s")->text, "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
  int64_t v = 0;
  // 4294967295 is above INT32_MAX (2147483647), so the first range refuses it. The second, up to 2
  // to the power 40, takes it without loss.
  EXPECT_FALSE(j.Find("n")->AsInteger(INT32_MIN, INT32_MAX, &v));
  EXPECT_TRUE(j.Find("n")->AsInteger(0, int64_t{1} << 40, &v));
  EXPECT_EQ(v, 4294967295);
  // Quote, backslash and control characters are escaped, while the UTF-8 bytes of the last
  // character pass through as they are.
  EXPECT_EQ(fwcapi::JsonString("a\"b\\c\n\x01\xE5\x83\xB9"),
            "\"a\\\"b\\\\c\\n\\u0001\xE5\x83\xB9\"");
}

TEST(NmhostFraming, ReadsFramesRefusesOversizeInStepAndNoticesABrokenEnd) {
  std::string big(kMaxRequestBytes + 1, 'x');
  // One stream holds four cases in a row: a good frame, one a single byte over the limit with its
  // full body, an empty frame, and a length of 10 followed by only three bytes. The reads below
  // must come in this order.
  BufferSource in(Frame(R"({"id":1})") + Length(kMaxRequestBytes + 1) + big + Frame("") +
                  Length(10) + "abc");
  std::string body, error;
  ASSERT_EQ(ReadFrame(in, &body, &error), FrameResult::kFrame);
  EXPECT_EQ(body, R"({"id":1})");
  // The oversize body has to be skipped, not just refused; otherwise the next read would take four
  // of its x bytes for a length.
  ASSERT_EQ(ReadFrame(in, &body, &error), FrameResult::kTooLarge);
  EXPECT_NE(error.find("larger than the 67108864 bytes"), std::string::npos) << error;
  ASSERT_EQ(ReadFrame(in, &body, &error), FrameResult::kFrame);  // still in step
  EXPECT_EQ(body, "");
  EXPECT_EQ(ReadFrame(in, &body, &error), FrameResult::kBroken);

  // An end before any byte of a length is a normal close, but an end after two of its four bytes
  // is a broken frame.
  BufferSource empty("");
  EXPECT_EQ(ReadFrame(empty, &body, &error), FrameResult::kEnd);
  BufferSource halfLength(std::string("\x05\x00", 2));
  EXPECT_EQ(ReadFrame(halfLength, &body, &error), FrameResult::kBroken);
}

TEST(NmhostFraming, LargeRepliesGoInPiecesThatJoinBackBetweenCharacters) {
  // Quotes and backslashes double when quoted; CJK characters must not split.
  std::string reply = "{\"id\":3,\"result\":\"";
  for (int i = 0; i < 5000; ++i) reply += "價\\\"ab\x01";
  reply += "\"}";
  for (size_t limit : {size_t{512}, size_t{4096}, reply.size() + 1}) {
    const auto messages = SplitReply(reply, 3, limit);
    // A reply below the limit goes out unchanged, with no piece wrapper around it.
    if (limit > reply.size()) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], reply);
      continue;
    }
    ASSERT_GT(messages.size(), 1u);
    std::string joined;
    for (size_t i = 0; i < messages.size(); ++i) {
      // The limit covers the whole message, with the wrapper and the escapes, not only the data in
      // it.
      EXPECT_LE(messages[i].size(), limit);
      Json piece;
      std::string error;
      ASSERT_TRUE(ParseJson(messages[i], &piece, &error)) << error;  // valid UTF-8 each
      // These start at -1, a value outside the accepted range, so a number that was never stored
      // can't pass for piece 0.
      int64_t n = -1, of = -1, id = -1;
      ASSERT_TRUE(piece.Find("piece")->AsInteger(0, 1 << 30, &n));
      ASSERT_TRUE(piece.Find("pieces")->AsInteger(0, 1 << 30, &of));
      ASSERT_TRUE(piece.Find("id")->AsInteger(0, 1 << 30, &id));
      EXPECT_EQ(n, static_cast<int64_t>(i));
      EXPECT_EQ(of, static_cast<int64_t>(messages.size()));
      EXPECT_EQ(id, 3);
      // Parsing has already undone the quoting, so joining the data in index order must give the
      // original reply byte for byte.
      joined += piece.Find("data")->text;
    }
    EXPECT_EQ(joined, reply);
  }
}

TEST(NmhostOrigins, OnlyASerialisedHttpsOriginAndLoopbackHttpWhenAllowed) {
  struct Case {
    const char* origin;
    bool allowLocal;
    bool served;
  };
  // Most refused origins are tried with the loopback setting on, which shows that it lets in
  // loopback http and nothing else.
  const Case cases[] = {
      {"https://trade.example.com", false, true},
      {"https://trade.example.com:8443", false, true},
      {"https://[::1]:8443", false, true},
      // What a browser never sends as an origin is not mended into one.
      {"https://Trade.Example.com", false, false},
      {"HTTPS://trade.example.com", false, false},
      {"https://trade.example.com:443", false, false},
      {"https://trade.example.com/", false, false},
      {"https://trade.example.com:8443/app?x", false, false},
      {"https://user@trade.example.com", false, false},
      {"https://trade.example.com\\evil", false, false},
      // Opaque and other documents: sandboxed pages, about:, data:, blob:,
      // file: and extension pages.
      {"null", true, false},
      {"", true, false},
      {"about:blank", true, false},
      {"data:text/html,x", true, false},
      {"blob:https://trade.example.com/5b1c", true, false},
      {"file://", true, false},
      {"chrome-extension://abcdefghijklmnop", true, false},
      {"moz-extension://0b1c-77", true, false},
      {"http://trade.example.com", true, false},
      // The development exception, only behind its setting.
      {"http://localhost:8080", false, false},
      {"http://localhost:8080", true, true},
      {"http://127.0.0.1", true, true},
      {"http://[::1]:3000", true, true},
      {"http://localhost.evil.example", true, false},
  };
  for (const auto& c : cases) {
    std::string error;
    // A served origin comes back unchanged and a refused one as an empty string; the error text is
    // filled in exactly when the origin is refused.
    EXPECT_EQ(CheckOrigin(c.origin, c.allowLocal, &error), c.served ? c.origin : "") << c.origin;
    EXPECT_EQ(error.empty(), c.served) << c.origin;
  }
}

TEST(NmhostSession, TheAllowListDecidesAtOpenBeforeAControlIsMade) {
  int made = 0;
  std::vector<std::string> asked;
  // The factory counts its calls and the list refuses every origin, so a control made before the
  // list was asked would show in `made`.
  Session s(
      [&](const std::string&, std::string*) {
        ++made;
        return std::unique_ptr<fwcapi::Door>();
      },
      [&](const std::string& origin) {
        asked.push_back(origin);
        return false;
      },
      false);
  // Until the open succeeds, the session asks for the small request limit.
  EXPECT_EQ(s.RequestLimit(), kMaxUnopenedRequestBytes);
  const auto replies = s.Handle(R"({"type":"open","origin":"https://evil.example"})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0],
            R"x({"type":"open","error":"the page's origin https://evil.example is not on the )x"
            R"x(machine's allow-list (5906)","errorCode":5906})x");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(asked, std::vector<std::string>{"https://evil.example"});
  EXPECT_TRUE(s.finished());
  EXPECT_FALSE(s.open());
  // An origin refused before the list is asked ends the channel as well.
  Session t([&](const std::string&, std::string*) { return std::unique_ptr<fwcapi::Door>(); },
            [](const std::string&) { return true; }, false);
  // The list here would say yes, so the refusal of `null` can only come from the check of the
  // origin itself.
  EXPECT_NE(t.Handle(R"({"type":"open","origin":"null"})")[0].find("never a sandboxed"),
            std::string::npos);
  EXPECT_TRUE(t.finished());
}

TEST(NmhostFraming, BeforeTheControlIsOpenALargeRequestIsNotRead) {
  // A 64 KiB request arriving first is refused from its length alone: not
  // one byte of its body is taken.
  BufferSource in(Frame(std::string(64u << 10, 'x')));
  std::string body, error;
  // 64 KiB is 65536 bytes against a limit of 4096. With false as the last argument the body stays
  // in the stream, so the reader is no longer in step; that is only fit for a channel about to be
  // closed.
  EXPECT_EQ(ReadFrame(in, &body, &error, kMaxUnopenedRequestBytes, false), FrameResult::kTooLarge);
  EXPECT_EQ(in.consumed(), 4u);
  EXPECT_TRUE(body.empty());
  EXPECT_NE(error.find("4096 bytes"), std::string::npos) << error;
}

// A control that records its calls; Hash(S,I), GetVersion() and
// SignPkcs7Batch(L,I) only.
class FakeControl : public fwcapi::Door {
 public:
  explicit FakeControl(std::vector<std::string>* log) : log_(log) {}
  // Logs the method and its arguments joined with `|`, then answers with success. NUL bytes inside
  // an argument stay in the log line.
  bool Call(const std::string& method, const fwcapi::CallArgs& args, fwcapi::CallOutcome* out,
            std::string*) override {
    std::string line = method;
    for (const auto& a : args) line += "|" + a;
    log_->push_back(line);
    out->errorMsg = "成功(0)";
    if (method == "SignPkcs7Batch") {
      out->isList = true;
      // A list arrives as one string in which each item ends with a NUL, so an empty item still
      // counts: `BUY`, `買進` and an empty text give three results.
      for (std::string_view item : fwcapi::SplitListArg(args[0])) {
        out->items.push_back("P7(" + std::string(item) + ")");
      }
      return true;
    }
    out->isString = true;
    // Any method but Hash gets 2 MiB of text, more than one message may hold, so GetVersion also
    // exercises the splitting inside the session.
    out->text = method == "Hash" ? "DIGEST" : std::string(2u << 20, 'v');
    return true;
  }
  bool ParamKinds(const std::string& method, std::string* kinds) override {
    static const std::map<std::string, std::string> known = {
        {"Hash", "SI"}, {"GetVersion", ""}, {"SignPkcs7Batch", "LI"}};
    auto it = known.find(method);
    if (it == known.end()) return false;
    *kinds = it->second;
    return true;
  }

 private:
  // Borrowed from the test, which declares the log before the session so that it outlives the
  // control.
  std::vector<std::string>* log_;
};

TEST(NmhostSession, OpensOnceForAServedOriginAndChecksEveryCall) {
  std::vector<std::string> log;
  std::vector<std::string> opened;
  Session s(
      [&](const std::string& origin, std::string*) {
        opened.push_back(origin);
        return std::make_unique<FakeControl>(&log);
      },
      [](const std::string&) { return true; }, false);
  struct Step {
    const char* request;
    const char* reply;  // expected start of the first message
  };
  // The steps share one session, so their order matters: the first call comes before the open and
  // is refused, yet the open after it still works. A second open and the malformed requests get
  // error replies too, and the session goes on serving.
  const Step steps[] = {
      {R"({"id":1,"method":"Hash","args":["a",1]})",
       R"({"id":1,"error":"the control is not open yet"})"},
      {R"({"type":"open","origin":"https://trade.example.com"})",
       R"({"type":"open","ok":true,"origin":"https://trade.example.com"})"},
      {R"({"type":"open","origin":"https://other.example"})",
       R"({"type":"open","error":"the control is already open for https://trade.example.com"})"},
      {R"({"id":2,"method":"Hash","args":["a\u0000b",-1]})",
       R"x({"id":2,"result":"DIGEST","errorCode":0,"capiErrorCode":0,"errorMsg":"成功(0)"})x"},
      {R"({"id":3,"method":"Hash","args":["a"]})",
       R"({"id":3,"error":"Hash takes 2 argument(s), not 1"})"},
      {R"({"id":4,"method":"Hash","args":[1,1]})",
       R"({"id":4,"error":"argument 1 of Hash must be a string"})"},
      {R"({"id":5,"method":"Hash","args":["a",2147483648]})",
       R"({"id":5,"error":"argument 2 of Hash must be a 32-bit integer"})"},
      {R"({"id":6,"method":"Hash","args":["a",1.5]})",
       R"({"id":6,"error":"argument 2 of Hash must be a 32-bit integer"})"},
      {R"({"id":7,"method":"Hash","args":"a"})", R"({"id":7,"error":"args is not an array"})"},
      {R"({"id":8,"method":"DeleteEverything"})",
       R"({"id":8,"error":"unknown method \"DeleteEverything\""})"},
      {R"({"id":-1,"method":"GetVersion"})", R"({"id":null,"error":"the request has no id)"},
      {R"({"id":1e300,"method":"GetVersion"})", R"({"id":null,"error":"the request has no id)"},
      {R"([1,2])", R"({"id":null,"error":"the request is not a JSON object"})"},
      {R"({"id":9,)", R"({"id":null,"error":"the request is not valid JSON: )"},
      {R"({"type":"close"})", R"({"id":null,"error":"unknown request type"})"},
      {R"({"id":10,"method":"GetVersion"})", R"({"id":10,"piece":0,"pieces":3,"data":)"},
      // A list goes in as a JSON array of strings and comes back as one.
      {R"({"id":11,"method":"SignPkcs7Batch","args":[["BUY","買進",""],32768]})",
       R"x({"id":11,"result":["P7(BUY)","P7(買進)","P7()"],"batchErrorIndex":-1,"errorCode":0,)x"},
      {R"({"id":12,"method":"SignPkcs7Batch","args":["BUY",0]})",
       R"({"id":12,"error":"argument 1 of SignPkcs7Batch must be an array"})"},
      {R"({"id":13,"method":"SignPkcs7Batch","args":[["BUY",2],0]})",
       R"({"id":13,"error":"argument 1 of SignPkcs7Batch must hold strings only"})"},
  };
  for (const auto& step : steps) {
    const auto replies = s.Handle(step.request);
    ASSERT_FALSE(replies.empty()) << step.request;
    // Only the start of the first message is compared, which leaves room for parser details and
    // piece data; the size limit is checked on every message.
    EXPECT_EQ(replies[0].rfind(step.reply, 0), 0u) << step.request << "\n -> " << replies[0];
    for (const auto& r : replies) EXPECT_LE(r.size(), kMaxReplyBytes);
  }
  // The second open never reached the factory. In the log below, the explicit lengths 11 and 33
  // keep the embedded NULs, at which a plain literal would be cut short.
  EXPECT_EQ(opened, std::vector<std::string>{"https://trade.example.com"});
  // Only the well-formed calls reached the control, integers as decimal text.
  EXPECT_EQ(log, (std::vector<std::string>{std::string("Hash|a\0b|-1", 11), "GetVersion",
                                           std::string("SignPkcs7Batch|BUY\0買進\0\0|32768", 33)}));
}

}  // namespace
}  // namespace fwnm
