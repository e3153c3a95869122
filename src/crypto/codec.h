// Text codecs for the byte strings that cross the interface: Base64 (with
// PEM armour accepted on input) and upper-case hexadecimal.
//
// Every codec empties its output buffer first, also when it then fails, so a
// failed call leaves an empty buffer. Text output can be read as a
// NUL-terminated string straight from the buffer. Texts are 8-bit strings in
// the ANSI code page; a NUL inside a text ends it, as in a C string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace fw::crypto {

// kBase64Table is the alphabet of RFC 4648 followed by the pad character:
// position 64 is '='.
inline constexpr char kBase64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Base64Encode writes standard Base64 (RFC 4648, section 4) of `length` bytes
// at `data`: one line, '=' padding, 4 * ceil(length / 3) characters. It fails
// for a null pointer or a length below 1 (an empty input gives no text).
bool Base64Encode(ByteBuffer& out, const void* data, int32_t length);

// Base64Decode decodes Base64 text leniently:
//  - PEM armour: a text that contains "----" is armoured; the body runs from
//    behind the dashes (and any '-', CR, LF) that close the first marker line
//    to the next "----". A missing closing marker fails. The label is not
//    read, and text before the first marker line is taken as the label.
//  - CR, LF and space are skipped anywhere; '=' and the end of the text both
//    count as pad; a character outside the alphabet counts as value 65 (it
//    decodes like 'B') rather than failing.
//  - decoding goes on after a padded group, so two encodings written one
//    after the other decode to their two byte strings.
// It fails for an empty text or body and when no byte results. `text` is
// not changed.
bool Base64Decode(ByteBuffer& out, std::string_view text);

// HexEncode writes two upper-case hexadecimal digits per byte, without
// separators. It fails for a null pointer or a length below 1.
bool HexEncode(ByteBuffer& out, const void* data, int32_t length);

// HexDecode reads pairs of digits. The text length must be even and at least
// 2. Digits are not validated: each character is upper-cased and counts as
// (code - 0x30) up to '9', else (code - 0x37), so "1G" gives 0x20.
bool HexDecode(ByteBuffer& out, std::string_view text);

// StripPemMarkers cleans a recipient-certificate text in place. When it
// starts with "-----", every "-----BEGIN CERTIFICATE-----", "-----END
// CERTIFICATE-----", "-----BEGIN PKCS #7-----" and "-----END PKCS #7-----"
// (exact case), then every LF and every CR are removed, in that order. Other
// marker labels stay. A text that does not start with "-----" is left as it is.
void StripPemMarkers(std::string& text);

}  // namespace fw::crypto
