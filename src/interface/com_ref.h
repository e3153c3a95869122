// ComRef holds one counted reference to an interface and releases it when
// replaced or destroyed.
#pragma once

#include <utility>

namespace fw {

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComRef() { Reset(); }

  // Assign takes a new reference to `p` (null is fine) and drops the old one.
  void Assign(T* p) {
    if (p != nullptr) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }
  // Adopt takes over a reference the caller already holds.
  void Adopt(T* p) {
    T* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }
  void Reset() { Adopt(nullptr); }
  // CopyTo hands out a new reference (or null).
  T* CopyTo() const {
    if (p_ != nullptr) p_->AddRef();
    return p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace fw
