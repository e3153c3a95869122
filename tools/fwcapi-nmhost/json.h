// A small JSON reader and writer for the messages a browser exchanges with
// the native host. The reader takes untrusted text: it checks UTF-8, limits
// nesting, and never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/secure_bytes.h"

namespace fwnm {

struct JsonMember;

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // kString: UTF-8 (lone surrogates become U+FFFD)
  // Requests carry passwords: the blocks the arrays give back on growth are
  // wiped, and Wipe clears every text before the value goes.
  std::vector<Json, fw::plat::WipingAllocator<Json>> items;
  // A member is its own struct rather than a std::pair: a pair of an
  // incomplete type cannot be named inside the type it belongs to.
  std::vector<JsonMember, fw::plat::WipingAllocator<JsonMember>> members;

  // Wipe zeroes the storage of every text and name in the value.
  void Wipe() noexcept;

  // Find gives the member named `key` of an object (the last one when a name
  // repeats), or null.
  const Json* Find(std::string_view key) const;
  Json* Find(std::string_view key) {
    return const_cast<Json*>(static_cast<const Json&>(*this).Find(key));
  }
  bool IsString() const { return kind == Kind::kString; }
  bool IsNumber() const { return kind == Kind::kNumber; }
  // AsInteger is true when the value is a number with no fraction between
  // `min` and `max`, and stores it.
  bool AsInteger(int64_t min, int64_t max, int64_t* out) const;
};

struct JsonMember {
  std::string name;
  Json value;
};

inline constexpr int kMaxJsonDepth = 16;

// ParseJson reads one JSON text (surrounding white space allowed). False with
// `error` (a short English reason with the byte offset) otherwise.
bool ParseJson(std::string_view text, Json* out, std::string* error);

}  // namespace fwnm
