// UserOnly: a security descriptor whose access list admits the current
// user's account alone, with the rights given. Shared sections and their
// locks use it so that no other account can read or plant them; the browser
// host's process uses it so that the user's other programs may wait for it
// and end it, but not read its memory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/win/windows_internal.h"

namespace fw::plat::win {

class UserOnly {
 public:
  explicit UserOnly(DWORD rights = GENERIC_ALL);
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;

  // attributes is null when the descriptor could not be built: the object
  // then gets the system's default security (in a session, the user's own
  // plus the system's).
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }
  SECURITY_DESCRIPTOR* descriptor() { return ready_ ? &descriptor_ : nullptr; }

 private:
  std::vector<uint8_t> user_;
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace fw::plat::win
