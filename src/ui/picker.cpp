/*
 * Builds a picker row from a certificate's printed texts without converting them; the DER bytes
 * and details arrive by value and are moved into the row.
 */
#include "ui/picker.h"

namespace fw::ui {

PickerCandidate MakePickerCandidate(std::vector<uint8_t> der, const PickerCandidateTexts& texts,
                                    std::vector<std::pair<std::string, std::string>> details) {
  PickerCandidate c;
  c.der = std::move(der);
  c.holder = texts.subjectCN.empty() ? texts.subject : texts.subjectCN;
  c.serial = texts.serial;
  c.notBefore = texts.notBeforeDate;
  c.notAfter = texts.notAfterDate;
  c.issuer = texts.issuerCN.empty() ? texts.issuer : texts.issuerCN;
  c.details = std::move(details);
  return c;
}

}  // namespace fw::ui
