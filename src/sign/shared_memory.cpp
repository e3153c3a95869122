#include "sign/shared_memory.h"

#include <cstring>

#include "platform/core/codepage.h"
#include "platform/core/last_error.h"

namespace fw {
namespace {

// Reads byte by byte because data lengths are arbitrary: after an item with 5 data bytes, the next
// head starts at an odd offset. The bytes 08 01 00 00 give 264.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// PutKey writes a key as UTF-16LE into a zeroed key field.
void PutKey(uint8_t* field, const std::u16string& key) {
  // No NUL is written here. The zeroed field supplies it, which works because KeyField lets at
  // most 39 units through and the field holds 40.
  for (size_t i = 0; i < key.size(); ++i) {
    field[2 * i] = static_cast<uint8_t>(key[i]);
    field[2 * i + 1] = static_cast<uint8_t>(key[i] >> 8);
  }
}

}  // namespace

cSharedMemory::cSharedMemory(std::string_view name, uint32_t size, std::string_view keyEventPrefix)
    : name_(name), keyEventPrefix_(keyEventPrefix) {
  if (size < kHeaderSize || !section_.Open(name, size)) {
    lastError_ = size < kHeaderSize ? plat::err::kInvalidParameter : plat::GetLastError();
    plat::SetLastError(lastError_);
    return;
  }
  created_ = section_.created();
  if (created_) {
    auto guard = LockSection();
    StartAfresh();
  }
}

cSharedMemory::Hold::Hold(cSharedMemory& m) : m_(m), inProcess_(m.mutex_) {
  if (m_.holdDepth_++ == 0 && m_.usable()) m_.held_.emplace(m_.section_.Lock());
}

cSharedMemory::Hold::~Hold() {
  if (--m_.holdDepth_ == 0) m_.held_.reset();
}

std::optional<plat::SharedSection::Guard> cSharedMemory::LockSection() const {
  if (holdDepth_ > 0) return std::nullopt;
  return section_.Lock();
}

bool cSharedMemory::Fail(uint32_t code) {
  lastError_ = code;
  plat::SetLastError(code);
  return false;
}

// Clears only the object's own error; the thread's last error keeps its earlier value after a
// success.
bool cSharedMemory::Succeed() {
  lastError_ = 0;
  return true;
}

// The count needs no write of its own because the memset has already made it 0. All former items
// are lost.
void cSharedMemory::StartAfresh() {
  std::memset(section_.data(), 0, section_.size());
  Store32(section_.data() + 4, static_cast<uint32_t>(section_.size()));
}

bool cSharedMemory::Scan(std::vector<Item>* items, uint32_t* end) const {
  items->clear();
  const uint8_t* base = section_.data();
  const uint32_t mapped = static_cast<uint32_t>(section_.size());
  const uint32_t count = Load32(base);
  const uint32_t size = Load32(base + 4);
  *end = kHeaderSize;
  // A header of zeros is a section nobody has written yet.
  if (size == 0 && count == 0) return true;
  if (size < kHeaderSize || size > mapped) return false;
  uint32_t pos = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < kItemHeadSize) return false;
    const uint8_t* head = base + pos;
    bool terminated = false;
    for (uint32_t k = 0; k + 1 < kKeyFieldSize; k += 2) {
      if (head[k] == 0 && head[k + 1] == 0) {
        terminated = true;
        break;
      }
    }
    const uint32_t length = Load32(head + kKeyFieldSize);
    if (!terminated || length == 0 || size - pos - kItemHeadSize < length) return false;
    // A key stored twice is damage too: which of the two counts would be a
    // guess, and a delete would leave the other behind.
    for (const Item& earlier : *items) {
      if (std::memcmp(base + earlier.offset, head, kKeyFieldSize) == 0) return false;
    }
    items->push_back({pos, length});
    pos += kItemHeadSize + length;
  }
  *end = pos;
  return true;
}

bool cSharedMemory::KeyField(std::string_view key, std::u16string* field) {
  *field = plat::MultiByteToWide(key);
  // The limit counts UTF-16 units after conversion, not bytes of the caller's string: 39 pass and
  // 40 fail.
  if (field->size() >= kKeyFieldSize / 2) return Fail(kErrKeyTooLong);
  return true;
}

// The pointer returned points into the caller's list and is valid only until that list is
// refilled.
const cSharedMemory::Item* cSharedMemory::Find(const std::vector<Item>& items,
                                               const std::u16string& key) const {
  uint8_t want[kKeyFieldSize] = {};
  PutKey(want, key);
  for (const Item& it : items) {
    // Exact UTF-16 comparison up to the stored key's NUL: the rest of both
    // fields is zero in a well-formed item, but only the key counts.
    const uint8_t* stored = section_.data() + it.offset;
    size_t n = 0;
    while (n + 1 < kKeyFieldSize && (stored[n] != 0 || stored[n + 1] != 0)) n += 2;
    // Comparing the lengths first keeps a prefix from matching: "ab" gives n = 4, while "abc"
    // needs 6.
    if (n == 2 * key.size() && std::memcmp(stored, want, n) == 0) return &it;
  }
  return nullptr;
}

// Writes at *end, so items and *end must come from a scan of the present contents. It does not
// look for duplicates; the callers do that.
bool cSharedMemory::Append(const std::u16string& key, const uint8_t* data, uint32_t length,
                           std::vector<Item>* items, uint32_t* end) {
  uint8_t* base = section_.data();
  const uint32_t size = Load32(base + 4);
  // The first test guards the second: only when 84 bytes are left can the head size be subtracted
  // without wrapping.
  if (size - *end < kItemHeadSize || size - *end - kItemHeadSize < length) {
    return Fail(kErrNoRoom);
  }
  if (items->empty()) std::memset(base + kHeaderSize, 0, size - kHeaderSize);
  uint8_t* head = base + *end;
  std::memset(head, 0, kKeyFieldSize);
  PutKey(head, key);
  Store32(head + kKeyFieldSize, length);
  std::memcpy(head + kItemHeadSize, data, length);
  items->push_back({*end, length});
  *end += kItemHeadSize + length;
  // The count is raised after the item is complete, since a scan stops after that many items.
  Store32(base, static_cast<uint32_t>(items->size()));
  return true;
}

const cSharedMemory::Item* cSharedMemory::Lookup(const std::u16string& key,
                                                 std::vector<Item>* items, uint32_t* end) const {
  return Scan(items, end) ? Find(*items, key) : nullptr;
}

// Closes the gap by moving the later items down, then zeroes the tail. With items at 8 (4 data
// bytes, 88 in all) and 96 (10 data bytes, 94 in all), end is 190; removing the first moves 94
// bytes to offset 8 and clears 102 to 189. Offsets in the caller's list are stale afterwards.
void cSharedMemory::Remove(const std::vector<Item>& items, size_t index, uint32_t end) {
  uint8_t* base = section_.data();
  const Item& it = items[index];
  const uint32_t itemSize = kItemHeadSize + it.length;
  const uint32_t after = it.offset + itemSize;
  std::memmove(base + it.offset, base + after, end - after);
  std::memset(base + end - itemSize, 0, itemSize);
  Store32(base, static_cast<uint32_t>(items.size() - 1));
}

bool cSharedMemory::HasItem(std::string_view key) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  if (!usable()) return Fail(kErrNotUsable);
  std::u16string k;
  if (!KeyField(key, &k)) return false;
  auto guard = LockSection();
  std::vector<Item> items;
  uint32_t end = 0;
  if (Lookup(k, &items, &end) == nullptr) return Fail(kErrNotFound);
  return Succeed();
}

bool cSharedMemory::GetItem(std::string_view key, uint8_t* buffer, uint32_t* length) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  if (!usable()) return Fail(kErrNotUsable);
  std::u16string k;
  if (!KeyField(key, &k)) return false;
  auto guard = LockSection();
  std::vector<Item> items;
  uint32_t end = 0;
  const Item* it = Lookup(k, &items, &end);
  if (it == nullptr) return Fail(kErrNotFound);
  const uint32_t room = *length;
  *length = it->length;
  if (buffer == nullptr) return Succeed();
  if (room < it->length) return Fail(kErrShortBuffer);
  std::memcpy(buffer, section_.data() + it->offset + kItemHeadSize, it->length);
  return Succeed();
}

// An item longer than 4 bytes fails as a short buffer and yields the fallback. A shorter one is
// read with its missing high bytes as zero.
int32_t cSharedMemory::GetIntItem(std::string_view key, int32_t fallback) {
  uint8_t v[4] = {};
  uint32_t len = sizeof v;
  if (!GetItem(key, v, &len)) return fallback;
  return static_cast<int32_t>(Load32(v));
}

bool cSharedMemory::AddItem(std::string_view key, uint32_t length, const uint8_t* data) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  if (!usable()) return Fail(kErrNotUsable);
  if (length == 0 || data == nullptr) return Fail(kErrBadLength);
  std::u16string k;
  if (!KeyField(key, &k)) return false;
  {
    auto guard = LockSection();
    std::vector<Item> items;
    uint32_t end = 0;
    if (!Scan(&items, &end) || Load32(section_.data() + 4) == 0) {
      StartAfresh();
      items.clear();
      end = kHeaderSize;
    }
    if (Find(items, k) != nullptr) return Fail(kErrExists);
    if (!Append(k, data, length, &items, &end)) return false;
  }
  plat::SetNamedEvent(name_ + "_Event");
  return Succeed();
}

bool cSharedMemory::AddIntItem(std::string_view key, int32_t value) {
  uint8_t v[4];
  Store32(v, static_cast<uint32_t>(value));
  return AddItem(key, sizeof v, v);
}

bool cSharedMemory::ReplaceItem(std::string_view key, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  if (!usable()) return Fail(kErrNotUsable);
  if (length == 0 || data == nullptr) return Fail(kErrBadLength);
  std::u16string k;
  if (!KeyField(key, &k)) return false;
  {
    auto guard = LockSection();
    std::vector<Item> items;
    uint32_t end = 0;
    const Item* it = Lookup(k, &items, &end);
    if (it == nullptr) return Fail(kErrNotFound);
    // The new value must fit where the old one leaves room; otherwise the
    // old item stays as it was.
    const uint32_t size = Load32(section_.data() + 4);
    const uint32_t freed = kItemHeadSize + it->length;
    if (size - (end - freed) < kItemHeadSize + static_cast<uint64_t>(length)) {
      return Fail(kErrNoRoom);
    }
    Remove(items, static_cast<size_t>(it - items.data()), end);
    Scan(&items, &end);
    if (!Append(k, data, length, &items, &end)) return false;
  }
  plat::SetNamedEvent(keyEventPrefix_ + std::string(key) + "_Event");
  return Succeed();
}

bool cSharedMemory::ReplaceIntItem(std::string_view key, int32_t value) {
  uint8_t v[4];
  Store32(v, static_cast<uint32_t>(value));
  return ReplaceItem(key, v, sizeof v);
}

bool cSharedMemory::DeleteItem(std::string_view key) {
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  if (!usable()) return Fail(kErrNotUsable);
  std::u16string k;
  if (!KeyField(key, &k)) return false;
  {
    auto guard = LockSection();
    std::vector<Item> items;
    uint32_t end = 0;
    const Item* it = Lookup(k, &items, &end);
    if (it == nullptr) return Fail(kErrNotFound);
    Remove(items, static_cast<size_t>(it - items.data()), end);
  }
  plat::SetNamedEvent(name_ + "_Event");
  plat::SetNamedEvent(keyEventPrefix_ + std::string(key) + "_Event");
  return Succeed();
}

std::vector<std::string> cSharedMemory::Keys() {
  std::vector<std::string> out;
  std::lock_guard<std::recursive_mutex> inProcess(mutex_);
  if (!usable()) return out;
  auto guard = LockSection();
  std::vector<Item> items;
  uint32_t end = 0;
  if (!Scan(&items, &end)) return out;
  for (const Item& it : items) {
    const uint8_t* p = section_.data() + it.offset;
    std::u16string k;
    for (size_t i = 0; i + 1 < kKeyFieldSize && (p[i] != 0 || p[i + 1] != 0); i += 2) {
      k.push_back(static_cast<char16_t>(p[i] | p[i + 1] << 8));
    }
    out.push_back(plat::WideToMultiByte(k));
  }
  return out;
}

}  // namespace fw
