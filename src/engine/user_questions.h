// The questions the platform puts to the user in the middle of an operation:
// before a certificate joins the user's "ROOT" store, and before each use of
// a user-protected private key. The platform asks only while a prompt is
// installed on the calling thread; OperationPrompts installs both for the
// life of one engine operation (the call frame holds one), so that every
// operation of the library, whichever door it came through, asks, while a
// program that calls the platform itself (an administrator's tool, a
// platform test) does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cert/cert_store.h"
#include "platform/crypt/card_pin.h"
#include "platform/crypt/crypt_prov.h"

namespace fw::engine_detail {

// ConfirmKeyUse shows the key-use confirmation (dialog 209) for `use`
// ("sign", "export", "decrypt") of the key in `container`, naming the
// certificate of the personal store bound to that container when there is
// one. True only when the user answered OK; a dialog that cannot be shown
// means no. The thread's last error is as it was before the question.
// `count` above 1 says how many uses the one answer covers.
bool ConfirmKeyUse(const std::string& container, const char* use, int64_t count = 0);

// AskCardPin shows the card's PIN question (dialog 211) for the token `q`
// names: 0 with the PIN in UTF-8, ERROR_CANCELLED when the user cancelled,
// ERROR_NOT_ENOUGH_MEMORY (8) when the dialog could not be shown. The
// thread's last error is as it was before the question.
uint32_t AskCardPin(const plat::CardPinQuestion& q, SecretText* pin);

class OperationPrompts {
 public:
  OperationPrompts();
  OperationPrompts(const OperationPrompts&) = delete;
  OperationPrompts& operator=(const OperationPrompts&) = delete;

 private:
  plat::ScopedRootStorePrompt root_;
  plat::ScopedKeyUsePrompt keyUse_;
  plat::ScopedCardPinPrompt cardPin_;
};

// BatchKeyUsePrompt, while it lives, asks once per key and use for a batch
// of `count` uses of the calling thread's operation, naming the count, and
// answers every later use of the same key the same way.
class BatchKeyUsePrompt {
 public:
  explicit BatchKeyUsePrompt(size_t count);
  BatchKeyUsePrompt(const BatchKeyUsePrompt&) = delete;
  BatchKeyUsePrompt& operator=(const BatchKeyUsePrompt&) = delete;

 private:
  plat::ScopedKeyUsePrompt keyUse_;
};

}  // namespace fw::engine_detail
