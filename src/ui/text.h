// Small text helpers of the dialogs: UTF-8 lengths as the user counts them,
// and wiping of secrets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secure_zero.h"

namespace fw::ui {

// Utf8Length is the number of characters (code points) of a UTF-8 text, the
// way a user counts what they typed into a field. Bytes that do not start a
// sequence are counted as one character each.
size_t Utf8Length(std::string_view text);

// Utf8Prefix returns the first `chars` characters of a UTF-8 text, never
// cutting a character in two.
std::string Utf8Prefix(std::string_view text, size_t chars);

}  // namespace fw::ui
