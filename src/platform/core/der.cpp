/*
 * Walks DER elements in a buffer one at a time and turns object identifiers into text. Next alone
 * moves the cursor, and only on success, so a failed read leaves the reader where it was. Elements
 * point into the caller's buffer, which must outlive them.
 */
#include "platform/core/der.h"

#include "der/der.h"
#include "platform/core/last_error.h"

namespace fw::plat::der {

bool Reader::Next(Element* out) {
  if (p_ >= end_) {
    error_ = err::kCryptEAsn1Eod;
    return false;
  }
  if ((*p_ & 0x1F) == 0x1F) {  // high tag numbers never occur in what we read
    error_ = err::kCryptEAsn1BadTag;
    return false;
  }
  fw::der::Header h;
  switch (fw::der::ReadHeader({p_, static_cast<size_t>(end_ - p_)}, false, &h)) {
    case fw::der::HeaderStatus::kOk:
      break;
    case fw::der::HeaderStatus::kTruncated:
      error_ = err::kCryptEAsn1Eod;
      return false;
    case fw::der::HeaderStatus::kMalformed:
      error_ = err::kCryptEAsn1BadTag;
      return false;
  }
  out->tag = h.identifier;
  out->begin = p_;
  out->content = p_ + h.headerLength;
  out->length = h.length;
  out->size = h.headerLength + h.length;
  p_ = out->content + h.length;
  return true;
}

bool Reader::Expect(uint8_t tag, Element* out) {
  // At the end the tag test is skipped, so Next reports kCryptEAsn1Eod; a mismatch consumes
  // nothing and another tag can be tried.
  if (!AtEnd() && *p_ != tag) {
    error_ = err::kCryptEAsn1BadTag;
    return false;
  }
  return Next(out);
}

std::string OidToString(const uint8_t* content, size_t length) {
  if (length == 0) return {};
  return fw::der::OidText({content, length}).value_or(std::string());
}

}  // namespace fw::plat::der
