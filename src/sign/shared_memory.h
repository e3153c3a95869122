// cSharedMemory: the named shared-memory key/value area of the signer cache,
// shared by every engine of the user (and data root) in every process.
//
// The section's layout (all numbers little-endian):
//   offset 0: item count (4 bytes), offset 4: the section's size as its
//   creator gave it (4 bytes), offset 8: the items, packed without gaps;
//   an item is an 80-byte key (UTF-16LE from the ANSI code page,
//   NUL-terminated, zero-padded: at most 39 characters), a 4-byte data
//   length (at least 1) and the data. Bytes after the last item are zero.
//
// Every operation holds the section's process-shared lock, so writers never
// interleave, and a holder killed while holding it blocks nobody; a Hold
// keeps the lock across several operations, so that a record of several
// items is written and read as one. Before any use the header and every item
// are checked against the mapped size: a damaged section (a count or length
// that leads outside it, a key without its NUL, a key stored twice) reads as
// empty, and the next write starts it afresh.
//
// After a successful change a named manual-reset event is set: an add sets
// "<section name>_Event", a replace "<prefix><key>_Event", a delete both
// (section first); the prefix is empty unless the constructor gives one.
//
// Each failing call keeps its error number in lastError() and as the
// thread's last error and returns false: 4312 when the object is not usable,
// 2 for an absent key, 122 for a short buffer, 24 for a zero length, 1743
// for a key of 40 characters or more, 183 for an existing key, 14 when the
// section has no room.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/shared_memory.h"

namespace fw {

class cSharedMemory {
 public:
  static constexpr uint32_t kHeaderSize = 8;
  static constexpr uint32_t kKeyFieldSize = 80;
  static constexpr uint32_t kItemHeadSize = 84;

  // The error numbers of the operations.
  static constexpr uint32_t kErrNotFound = 2;
  static constexpr uint32_t kErrNoRoom = 14;
  static constexpr uint32_t kErrBadLength = 24;
  static constexpr uint32_t kErrShortBuffer = 122;
  static constexpr uint32_t kErrExists = 183;
  static constexpr uint32_t kErrKeyTooLong = 1743;
  static constexpr uint32_t kErrNotUsable = 4312;

  // Construction creates or opens the section `name` of `size` bytes; a
  // section this object created starts zeroed with its size in the header.
  // A failure leaves the object unusable with the system's error kept.
  cSharedMemory(std::string_view name, uint32_t size, std::string_view keyEventPrefix = {});
  ~cSharedMemory() = default;
  cSharedMemory(const cSharedMemory&) = delete;
  cSharedMemory& operator=(const cSharedMemory&) = delete;

  bool usable() const { return section_.valid(); }
  bool created() const { return created_; }
  uint32_t lastError() const { return lastError_; }
  const std::string& name() const { return name_; }

  bool HasItem(std::string_view key);
  // GetItem: with a null buffer sets *length to the item's length; with a
  // buffer of at least the item's length copies the data and sets *length;
  // with a shorter one sets *length and fails with 122.
  bool GetItem(std::string_view key, uint8_t* buffer, uint32_t* length);
  int32_t GetIntItem(std::string_view key, int32_t fallback);
  bool AddItem(std::string_view key, uint32_t length, const uint8_t* data);
  bool AddIntItem(std::string_view key, int32_t value);
  // ReplaceItem stores the new bytes with their own length (the item moves
  // to the end of the section); 2 when the key is absent, 14 when the new
  // value does not fit.
  bool ReplaceItem(std::string_view key, const uint8_t* data, uint32_t length);
  bool ReplaceIntItem(std::string_view key, int32_t value);
  bool DeleteItem(std::string_view key);

  // Keys lists the keys in section order (for tests and diagnostics).
  std::vector<std::string> Keys();

  // Hold keeps the section to this object while it lives: the operations
  // this object runs meanwhile see and leave no other writer's changes in
  // between. Holds nest; keep one only around the operations that belong
  // together, never around a dialog or other waiting.
  class Hold {
   public:
    explicit Hold(cSharedMemory& m);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    cSharedMemory& m_;
    std::unique_lock<std::recursive_mutex> inProcess_;
  };

 private:
  struct Item {
    uint32_t offset;  // of the item's head
    uint32_t length;  // of its data
  };
  // Scan checks the section and lists its items; false for a damaged one.
  bool Scan(std::vector<Item>* items, uint32_t* end) const;
  // KeyField converts a key; false (1743) when it is too long.
  bool KeyField(std::string_view key, std::u16string* field);
  const Item* Find(const std::vector<Item>& items, const std::u16string& key) const;
  // Lookup scans the section and finds a key; null when damaged or absent.
  const Item* Lookup(const std::u16string& key, std::vector<Item>* items, uint32_t* end) const;
  bool Append(const std::u16string& key, const uint8_t* data, uint32_t length,
              std::vector<Item>* items, uint32_t* end);
  void Remove(const std::vector<Item>& items, size_t index, uint32_t end);
  // StartAfresh zeroes a damaged or fresh section and writes its header.
  void StartAfresh();
  bool Fail(uint32_t code);
  bool Succeed();
  // LockSection takes the section's lock unless a Hold has it already.
  std::optional<plat::SharedSection::Guard> LockSection() const;

  std::string name_;
  std::string keyEventPrefix_;
  plat::SharedSection section_;
  bool created_ = false;
  uint32_t lastError_ = 0;
  // Serialises this object's callers within the process; the section lock
  // serialises the processes. A Hold keeps both.
  std::recursive_mutex mutex_;
  int holdDepth_ = 0;
  std::optional<plat::SharedSection::Guard> held_;
};

}  // namespace fw
