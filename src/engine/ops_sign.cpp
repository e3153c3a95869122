// The signing operations: signer selection and PKCS #1 / PKCS #7 signing.
#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "engine/user_questions.h"
#include "sign/sign_ops.h"
#include "sign/signer_select.h"

namespace fw {

using engine_detail::ArgSecret;
using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

namespace {

// Fills the fields common to the three selection operations. SelectSignerEx and SelectSignerEx2
// add theirs afterwards, and a field that is not set keeps SelectRequest's default. The flags keep
// their bits in the cast: -1 becomes 0xFFFFFFFF.
sign::SelectRequest Request(sign::SelectKind kind, const plat::Bstr& filter, int32_t flags,
                            int32_t keyUsage, const PfxState& pfx) {
  sign::SelectRequest r;
  r.kind = kind;
  r.filter = ArgText(filter);
  r.flags = static_cast<uint32_t>(flags);
  r.keyUsage = keyUsage;
  r.passwdMinLength = pfx.passwdMinLength;
  r.passwdMaxLength = pfx.passwdMaxLength;
  return r;
}

}  // namespace

int32_t CapiEngine::SelectSigner(plat::Bstr certFilter, int32_t dwFlags, int32_t dwKeyUsage) {
  Frame f(s_, FrameOf("SelectSigner"));
  if (f.Refused()) return s_.error.errorCode;
  return sign::RunSignerSelection(
      s_.error, s_.signer,
      Request(sign::SelectKind::kSelectSigner, certFilter, dwFlags, dwKeyUsage, s_.pfx));
}

int32_t CapiEngine::SelectSignerEx(plat::Bstr certFilter, plat::Bstr strPfxPath,
                                   plat::Bstr strPfxName, plat::Bstr strPasswd,
                                   plat::Bstr strCompareDate, int32_t dwFlags, int32_t dwKeyUsage) {
  Frame f(s_, FrameOf("SelectSignerEx"));
  // The password is converted ahead of the refusal check, so a refused call still passes it
  // through ArgSecret; the other texts are converted only after the check.
  SecretText passwd = ArgSecret(strPasswd);
  if (f.Refused()) return s_.error.errorCode;
  sign::SelectRequest r =
      Request(sign::SelectKind::kSelectSignerEx, certFilter, dwFlags, dwKeyUsage, s_.pfx);
  r.pfxPath = ArgText(strPfxPath);
  r.pfxName = ArgText(strPfxName);
  r.passwd = std::move(passwd);
  r.compareDate = ArgText(strCompareDate);
  return sign::RunSignerSelection(s_.error, s_.signer, std::move(r));
}

int32_t CapiEngine::SelectSignerEx2(plat::Bstr certFilter, plat::Bstr strPfxPath,
                                    plat::Bstr strPfxName, int32_t dwPort,
                                    plat::Bstr strCompareDate, int32_t dwFlags,
                                    int32_t dwKeyUsage) {
  Frame f(s_, FrameOf("SelectSignerEx2"));
  if (f.Refused()) return s_.error.errorCode;
  sign::SelectRequest r =
      Request(sign::SelectKind::kSelectSignerEx2, certFilter, dwFlags, dwKeyUsage, s_.pfx);
  r.pfxPath = ArgText(strPfxPath);
  r.pfxName = ArgText(strPfxName);
  // This form carries a port where SelectSignerEx carries a password, so r.passwd keeps its
  // default.
  r.port = dwPort;
  r.compareDate = ArgText(strCompareDate);
  return sign::RunSignerSelection(s_.error, s_.signer, std::move(r));
}

plat::Bstr CapiEngine::SignPkcs1(plat::Bstr strContent, int32_t dwFlags) {
  Frame f(s_, FrameOf("SignPkcs1"));
  // The content pairs a view of the wide text with an ANSI copy. The view borrows from strContent,
  // which must therefore stay untouched until signing is done.
  sign::SignContent content{strContent.view(), ArgText(strContent)};
  if (content.ansi.empty()) {
    s_.error.Fail(ec::kBadParameter);
    return Result({});
  }
  // Comes after the empty-text check, so empty content reports kBadParameter even in protected
  // mode.
  if (!f.ProtectedModeAllows()) return Result({});
  return Result(sign::SignPkcs1Text(s_.error, s_.signer, content, static_cast<uint32_t>(dwFlags)));
}

plat::Bstr CapiEngine::SignPkcs7(plat::Bstr strContent, int32_t dwFlags) {
  Frame f(s_, FrameOf("SignPkcs7"));
  sign::SignContent content{strContent.view(), ArgText(strContent)};
  if (content.ansi.empty()) {
    s_.error.Fail(ec::kBadParameter);
    return Result({});
  }
  if (!f.ProtectedModeAllows()) return Result({});
  return Result(sign::SignPkcs7Text(s_.error, s_.signer, content, static_cast<uint32_t>(dwFlags)));
}

// One element past the maximum is enough to tell an overfull batch from a full one: if the maximum
// were 10, an 11th text would prove the excess without reading further.
static_assert(kBatchReadLimit == sign::kMaxBatchTexts + 1);

std::vector<plat::Bstr> CapiEngine::SignPkcs7Batch(BatchTexts batch, int32_t dwFlags) {
  Frame f(s_, FrameOf("SignPkcs7Batch"));
  // Reset before the checks, so an earlier batch's index cannot be taken for this one's.
  s_.batchErrorIndex = -1;
  // index names the offending text, or is -1 when the batch as a whole is at fault.
  auto refuse = [this](int32_t index) {
    s_.error.Fail(ec::kBadParameter);
    s_.batchErrorIndex = index;
    return std::vector<plat::Bstr>();
  };
  if (!batch.isList) return refuse(-1);
  // The bounds come first, before any text is converted or shown.
  size_t units = 0;
  // Sums the lengths in UTF-16 units: texts of 4, 5 and 6 units count as 15.
  for (const plat::Bstr& t : batch.texts) units += t.view().size();
  if (!sign::BatchWithinBounds(batch.count, units)) return refuse(-1);
  if (batch.badElement >= 0) return refuse(batch.badElement);
  if (batch.texts.size() != batch.count) return refuse(-1);
  std::vector<sign::SignContent> contents;
  contents.reserve(batch.texts.size());
  for (size_t i = 0; i < batch.texts.size(); ++i) {
    contents.push_back({batch.texts[i].view(), ArgText(batch.texts[i])});
    // The first empty text refuses the whole batch: for "a", "", "c" the index is 1 and nothing is
    // signed.
    if (contents.back().ansi.empty()) return refuse(static_cast<int32_t>(i));
  }
  if (!f.ProtectedModeAllows()) return {};
  // Has to stay in scope through the signing call, since its remembered answers spare the user one
  // question per text.
  engine_detail::BatchKeyUsePrompt askOnce(contents.size());
  int32_t failed = -1;
  std::vector<std::string> messages = sign::SignPkcs7BatchTexts(
      s_.error, s_.signer, contents, static_cast<uint32_t>(dwFlags), &failed);
  s_.batchErrorIndex = failed;
  std::vector<plat::Bstr> out;
  out.reserve(messages.size());
  for (const std::string& m : messages) out.push_back(Result(m));
  return out;
}

int32_t CapiEngine::GetBatchErrorIndex() {
  // SignPkcs7Batch resets the index on each call, so it has to be read before the next batch.
  Frame f(s_, FrameOf("GetBatchErrorIndex"));
  return s_.batchErrorIndex;
}

}  // namespace fw
