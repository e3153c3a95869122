// SecretText: a byte string for passwords that is wiped whenever its storage
// is released or overwritten.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/secure_zero.h"

namespace fw {

// Wraps a std::string and wipes it by hand around assignments, because the string's own assignment
// may release storage without clearing it.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view s) : s_(s) {}
  SecretText(const SecretText& o) : s_(o.s_) {}
  // A moved-from string can still hold its characters, as when a short text lies inside the
  // object, so the source is wiped too.
  SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { o.Wipe(); }
  SecretText& operator=(const SecretText& o) {
    if (this != &o) {
      Wipe();
      s_ = o.s_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& o) noexcept {
    if (this != &o) {
      Wipe();
      s_ = std::move(o.s_);
      o.Wipe();
    }
    return *this;
  }
  // `s` must not view this object's own text, which is zeroed before it is copied.
  SecretText& operator=(std::string_view s) {
    Wipe();
    s_.assign(s.data(), s.size());
    return *this;
  }
  ~SecretText() { Wipe(); }

  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }
  void Wipe() { WipeString(s_); }

 private:
  std::string s_;
};

}  // namespace fw
