// Named sections, their operation locks and named events as the system's own
// objects in the caller's session (Local\). The system keeps a section while
// any handle is open and drops it with the last, however its holders end;
// a mutex whose holder died passes to the next waiter.
#include "platform/host/shared_memory.h"

#include <vector>

#include "platform/core/win/windows_internal.h"

namespace fw::plat {
namespace {

std::wstring ObjectName(std::string_view kind, std::string_view name) {
  return win::Wide(SharedObjectName(kind, name));
}

// UserOnly is a security descriptor whose access list admits the current
// user's account alone, so that no other account can read or plant the
// section. When it cannot be built, the objects get the system's default
// security (which in a session is the user's own, plus the system's).
class UserOnly {
 public:
  UserOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const win::Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return;
    user_.resize(size);
    if (!::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                             ::GetLengthSid(sid) - sizeof(DWORD));
    acl_.resize(aclSize);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;

  SECURITY_ATTRIBUTES* get() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<uint8_t> user_;
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace

std::string SharedObjectName(std::string_view kind, std::string_view name) {
  // A section and its lock share the session's one name space of kernel
  // objects, so the lock's name is told apart.
  std::string full = "Local\\" + std::string(name);
  if (kind == "lock") full += " Lock";
  return full;
}

SharedSection::~SharedSection() { Close(); }

bool SharedSection::Open(std::string_view name, size_t size) {
  Close();
  if (name.empty() || size == 0 || size > 0xFFFFFFFFu) return Fail(err::kInvalidParameter);
  UserOnly security;
  win::Handle mutex(::CreateMutexW(security.get(), FALSE, ObjectName("lock", name).c_str()));
  if (!mutex.valid()) return win::FailWithSystemError();
  win::Handle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, security.get(), PAGE_READWRITE, 0,
                                           static_cast<DWORD>(size),
                                           ObjectName("section", name).c_str()));
  if (!mapping.valid()) return win::FailWithSystemError();
  const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) return win::FailWithSystemError();
  size_t mapped = size;
  if (!created) {
    // An existing section has its creator's size (whole pages).
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(view, &info, sizeof info) == 0) {
      const DWORD e = ::GetLastError();
      ::UnmapViewOfFile(view);
      return Fail(e);
    }
    mapped = info.RegionSize;
  }
  data_ = static_cast<uint8_t*>(view);
  size_ = mapped;
  created_ = created;
  mapping_ = mapping.release();
  mutex_ = mutex.release();
  return true;
}

void SharedSection::Close() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (mapping_ != nullptr) ::CloseHandle(mapping_);
  if (mutex_ != nullptr) ::CloseHandle(mutex_);
  data_ = nullptr;
  mapping_ = nullptr;
  mutex_ = nullptr;
  size_ = 0;
  created_ = false;
}

SharedSection::Guard::~Guard() {
  if (fd_ != kNone) ::ReleaseMutex(fd_);
}

SharedSection::Guard SharedSection::Lock() const {
  if (mutex_ == nullptr) {
    SetLastError(err::kInvalidHandle);
    return Guard(Guard::kNone);
  }
  const DWORD r = ::WaitForSingleObject(mutex_, INFINITE);
  // An abandoned mutex is ours now: its holder died, the section lives on.
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    win::FailWithSystemError();
    return Guard(Guard::kNone);
  }
  return Guard(mutex_);
}

bool SetNamedEvent(std::string_view name) {
  const win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, ObjectName("event", name).c_str()));
  if (!event.valid()) return win::FailWithSystemError();
  return ::SetEvent(event.get()) || win::FailWithSystemError();
}

NamedEvent::~NamedEvent() {
  if (event_ != nullptr) ::CloseHandle(event_);
}

bool NamedEvent::Open(std::string_view name) {
  if (event_ != nullptr) ::CloseHandle(event_);
  event_ = ::CreateEventW(nullptr, TRUE, FALSE, ObjectName("event", name).c_str());
  return event_ != nullptr || win::FailWithSystemError();
}

bool NamedEvent::Set() {
  if (event_ == nullptr) return Fail(err::kInvalidHandle);
  return ::SetEvent(event_) || win::FailWithSystemError();
}

bool NamedEvent::Reset() {
  if (event_ == nullptr) return Fail(err::kInvalidHandle);
  return ::ResetEvent(event_) || win::FailWithSystemError();
}

bool NamedEvent::IsSet() const {
  return event_ != nullptr && ::WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
}

bool NamedEvent::Wait(uint32_t timeoutMs) const {
  if (event_ == nullptr) return Fail(err::kInvalidHandle);
  return ::WaitForSingleObject(event_, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace fw::plat
