// Named shared memory and named manual-reset events of the current user.
//
// On Windows these are the system's file mappings, mutexes and events in the
// caller's session (names under Local\), created with an access list
// that admits the current user only; the system removes a section when its
// last handle closes, and a mutex whose holder died is taken over. On Linux:
//
// A name is private to the user and the data root: the objects are files in
// a folder only the user may enter (mode 0700: "fwcapi" in the user's
// runtime folder XDG_RUNTIME_DIR, else "run" in the data root), under a name
// that carries a digest of the data root's path, created with mode 0600.
// No other user can create a name there first, read or plant one; an object
// that is not the user's own or that others may open is refused
// (ERROR_ACCESS_DENIED).
//
// A section lives as long as a SharedSection holds it: every holder keeps a
// shared lock on the section's companion holder file, which the kernel drops
// when the process ends in any way (SIGKILL included). An opener that finds
// no other holder starts from a zeroed section, and the last holder to close
// removes it. Opening and closing are serialised by the section's operation
// lock, which callers also take around every read or write of the contents
// (SharedSection::Lock). The locks are flock() locks: a holder killed while
// holding one never blocks the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw::plat {

// SharedObjectName gives the path of the user's object `name` of the kind
// `kind` ("section", "lock", "holders", "event"); "" with the last error set
// when the user's folder cannot be used.
std::string SharedObjectName(std::string_view kind, std::string_view name);

class SharedSection {
 public:
  SharedSection() = default;
  ~SharedSection();
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  // Open maps the section `name`, creating it with `size` bytes (zeroed) when
  // no other holder has it; created() then tells that this holder made it.
  // An existing section is mapped with the size its creator gave. False with
  // the last error set (ERROR_INVALID_PARAMETER for an empty name or size 0,
  // ERROR_ACCESS_DENIED for a foreign object, the system's error otherwise);
  // the object then holds nothing.
  bool Open(std::string_view name, size_t size);
  // Close unmaps the section and gives up this holder's claim; the last
  // holder removes the section.
  void Close();

  bool valid() const { return data_ != nullptr; }
  bool created() const { return created_; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Guard holds the section's operation lock until destroyed.
  class Guard {
   public:
#ifdef _WIN32
    using Native = void*;  // the section's mutex, owned while locked
    static constexpr Native kNone = nullptr;
#else
    using Native = int;  // the section's lock file, flock()ed while locked
    static constexpr Native kNone = -1;
#endif
    Guard(Guard&& o) noexcept : fd_(o.fd_) { o.fd_ = kNone; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    bool locked() const { return fd_ != kNone; }

   private:
    friend class SharedSection;
    explicit Guard(Native fd) : fd_(fd) {}
    Native fd_;
  };
  // Lock waits for the operation lock; a guard that is not locked() means
  // the section is not open or the lock failed (last error set).
  Guard Lock() const;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
#ifdef _WIN32
  void* mapping_ = nullptr;  // the file mapping's handle
  void* mutex_ = nullptr;    // the operation lock
#else
  int lockFd_ = -1;
  int holdersFd_ = -1;
  // Full names, fixed at Open (the data root may change later).
  std::string sectionName_;
  std::string holdersName_;
  std::string lockName_;
#endif
};

// SetNamedEvent creates or opens the user's manual-reset event `name`, sets
// it and closes it again. False with the last error set.
bool SetNamedEvent(std::string_view name);

// NamedEvent keeps one named manual-reset event open, for a process that
// waits on changes.
class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Open creates the event (not set) or opens the existing one.
  bool Open(std::string_view name);
  bool Set();
  bool Reset();
  bool IsSet() const;
  // Wait returns true once the event is set, false after `timeoutMs`.
  bool Wait(uint32_t timeoutMs) const;

 private:
#ifdef _WIN32
  void* event_ = nullptr;  // the event's handle
#else
  uint32_t* state_ = nullptr;
#endif
};

}  // namespace fw::plat
