/*
 * Puts questions to the user while an operation runs: whether a key may be used, whether a root
 * certificate may be installed and which PIN opens a card. OperationPrompts sets the handlers for
 * an operation, and BatchKeyUsePrompt sets a key-use handler that remembers its answers across a
 * batch. Both lead to ConfirmKeyUse, which looks up the certificate to show. ConfirmKeyUse and
 * AskCardPin put the last error back afterwards, so asking does not disturb the code that asked.
 */
#include "engine/user_questions.h"

#include <map>
#include <memory>

#include "enroll/accept.h"
#include "platform/cert/cert_context.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "ui/dialogs.h"

namespace fw::engine_detail {

namespace {

// CertificateOfContainer is the common name of the first certificate of the
// personal store whose key lives in `container`; empty when none does.
std::string CertificateOfContainer(const std::string& container) {
  plat::CertStoreHandle my = plat::CertStoreHandle::OpenSystemStore("MY");
  // A store that cannot be opened only leaves the certificate name blank; the question is still
  // asked.
  if (!my.valid()) return {};
  for (const plat::CertContext& cert : my.Certificates()) {
    plat::KeyProvInfo info;
    if (!cert.GetKeyProvInfo(&info)) continue;
    if (plat::MbCompareNoCase(plat::ToAnsi(info.containerName), container) != 0) continue;
    return cert.NameAttrString(plat::kOidCommonName, false);
  }
  return {};
}

}  // namespace

bool ConfirmKeyUse(const std::string& container, const char* use, int64_t count) {
  const uint32_t lastError = plat::GetLastError();
  ui::KeyUseConfirmTexts texts;
  texts.use = use != nullptr ? use : "";
  texts.certificate = CertificateOfContainer(container);
  texts.container = container;
  texts.count = count;
  // Anything but OK counts as a refusal.
  const bool allowed = ui::LaunchKeyUseConfirm(texts) == ui::kDialogOk;
  plat::SetLastError(lastError);
  return allowed;
}

uint32_t AskCardPin(const plat::CardPinQuestion& q, SecretText* pin) {
  const uint32_t lastError = plat::GetLastError();
  ui::CardPinTexts texts;
  texts.token = plat::Utf8ToAnsi(q.tokenLabel);
  texts.serial = plat::Utf8ToAnsi(q.tokenSerial);
  texts.retry = q.retry;
  texts.finalTry = q.finalTry;
  SecretText ansi;
  const int32_t rc = ui::LaunchCardPinDialog(texts, ansi);
  uint32_t result = plat::err::kSuccess;
  if (rc == ui::kDialogOk) {
    // Tokens take their PINs in UTF-8.
    *pin = plat::SecretRecode(ansi.view(), plat::kCpAcp, plat::kCpUtf8);
  } else {
    // Cancelling stays distinct from other dialog failures, and *pin is written only after OK.
    result = rc == ui::kDialogCancelled ? plat::err::kCancelled : plat::err::kNotEnoughMemory;
  }
  plat::SetLastError(lastError);
  return result;
}

// The answers sit behind a shared_ptr, so copies of the handler share one map.
BatchKeyUsePrompt::BatchKeyUsePrompt(size_t count)
    : keyUse_([count, answers = std::make_shared<std::map<std::string, bool>>()](
                  const std::string& container, const char* use) {
        // Use and container together identify a question, so the same container is asked about
        // again for another use. A refusal is remembered like a consent.
        const std::string key = std::string(use != nullptr ? use : "") + '\n' + container;
        auto it = answers->find(key);
        if (it != answers->end()) return it->second;
        const bool allowed = ConfirmKeyUse(container, use, static_cast<int64_t>(count));
        answers->emplace(key, allowed);
        return allowed;
      }) {}

OperationPrompts::OperationPrompts()
    : root_(enroll::ConfirmRootCertificate),
      keyUse_([](const std::string& container, const char* use) {
        return ConfirmKeyUse(container, use);
      }),
      cardPin_(AskCardPin) {}

}  // namespace fw::engine_detail
