// The card's PIN question: a card provider asks the user for the PIN of a
// token before the first use of its private keys in a process.
//
// This platform's card provider has no window of its own: the calling
// thread's ScopedCardPinPrompt asks while it lives (nested ones replace the
// outer one, which comes back when they end). Without one, a token that
// wants a PIN is not logged in and the use fails with
// SCARD_W_CARD_NOT_AUTHENTICATED. A token with a PIN pad (a protected
// authentication path) is never asked here: its reader takes the PIN.
//
// The header holds everything (no platform code), so every build of the
// library can install a prompt; where the system's own card providers ask,
// nothing calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/secret_text.h"

namespace fw::plat {

// What the question names: the token and the key container it is asked for.
struct CardPinQuestion {
  std::string tokenLabel;   // as the token reports it, trailing blanks removed
  std::string tokenSerial;  // likewise
  std::string container;    // the key container the PIN opens
  bool retry = false;       // the token says an earlier PIN was wrong
  bool finalTry = false;    // the token says one more wrong PIN locks it
};

// CardPinPrompt answers 0 with the PIN in UTF-8 in `*pin`, or the reason it
// gives none: ERROR_CANCELLED (1223) when the user cancelled, another code
// when the question could not be shown.
using CardPinPrompt = std::function<uint32_t(const CardPinQuestion& q, SecretText* pin)>;

namespace card_pin_detail {
inline thread_local const CardPinPrompt* tPrompt = nullptr;
}  // namespace card_pin_detail

class ScopedCardPinPrompt {
 public:
  explicit ScopedCardPinPrompt(CardPinPrompt prompt)
      : prompt_(std::move(prompt)), previous_(card_pin_detail::tPrompt) {
    card_pin_detail::tPrompt = &prompt_;
  }
  ~ScopedCardPinPrompt() { card_pin_detail::tPrompt = previous_; }
  ScopedCardPinPrompt(const ScopedCardPinPrompt&) = delete;
  ScopedCardPinPrompt& operator=(const ScopedCardPinPrompt&) = delete;

 private:
  CardPinPrompt prompt_;
  const CardPinPrompt* previous_;
};

// CurrentCardPinPrompt is the calling thread's prompt, or null.
inline const CardPinPrompt* CurrentCardPinPrompt() { return card_pin_detail::tPrompt; }

}  // namespace fw::plat
