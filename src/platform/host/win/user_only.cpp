/*
 * Builds, in one constructor, a security descriptor whose single access entry grants the given
 * rights to the account named by the process token. A step that fails returns early with ready_
 * still false, and the accessors then give null.
 */
#include "platform/host/win/user_only.h"

namespace fw::plat::win {

UserOnly::UserOnly(DWORD rights) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  const Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return;
  user_.resize(size);
  if (!::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) return;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, so one is taken off: for a
  // 28-byte SID, 8 + 12 + 28 - 4 = 44 bytes.
  const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                           ::GetLengthSid(sid) - sizeof(DWORD));
  acl_.resize(aclSize);
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  // The descriptor keeps a pointer to the list in acl_ and does not copy it, so acl_ must not be
  // resized from here on.
  if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, rights, sid) ||
      !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ready_ = true;
}

}  // namespace fw::plat::win
