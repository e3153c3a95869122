// What the engine hands the certificate picker for each candidate.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fw::ui {

// PickerCandidate is one certificate offered in the picker. Texts are ANSI
// code page bytes, as the engine keeps them; `der` stays with the caller's
// side and is not shown.
struct PickerCandidate {
  std::vector<uint8_t> der;
  std::string holder;     // column "憑證持有人"
  std::string serial;     // column "憑證序號"
  std::string notBefore;  // column "起始日", "%04d/%02d/%02d"
  std::string notAfter;   // column "截止日"
  std::string issuer;     // column "憑證發行者"
  // details are the (label, value) pairs of the viewer window "憑證內容",
  // in order. Empty: the viewer shows the five column texts instead.
  std::vector<std::pair<std::string, std::string>> details;
};

// PickerCandidateTexts are the raw field texts of one certificate, as the
// certificate holder prints them.
struct PickerCandidateTexts {
  std::string subjectCN;  // common name, empty when the subject has none
  std::string subject;    // the whole subject name, X.500 string
  std::string serial;
  std::string notBeforeDate;
  std::string notAfterDate;
  std::string issuerCN;
  std::string issuer;
};

// MakePickerCandidate builds a candidate's row: the holder column shows the
// subject's common name, or the whole subject name when there is none; the
// issuer column likewise shows the issuer's common name or the whole issuer
// name.
PickerCandidate MakePickerCandidate(std::vector<uint8_t> der, const PickerCandidateTexts& texts,
                                    std::vector<std::pair<std::string, std::string>> details = {});

}  // namespace fw::ui
