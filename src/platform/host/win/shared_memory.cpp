// Named sections, their operation locks and named events as the system's own
// objects in the caller's session (Local\). The system keeps a section while
// any handle is open and drops it with the last, however its holders end;
// a mutex whose holder died passes to the next waiter.
#include "platform/host/shared_memory.h"

#include <vector>

#include "platform/core/win/windows_internal.h"
#include "platform/host/win/user_only.h"

namespace fw::plat {
namespace {

std::wstring ObjectName(std::string_view kind, std::string_view name) {
  return win::Wide(SharedObjectName(kind, name));
}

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
  win::UserOnly security;
  win::Handle mutex(::CreateMutexW(security.attributes(), FALSE, ObjectName("lock", name).c_str()));
  if (!mutex.valid()) return win::FailWithSystemError();
  win::Handle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, security.attributes(),
                                           PAGE_READWRITE, 0, static_cast<DWORD>(size),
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
