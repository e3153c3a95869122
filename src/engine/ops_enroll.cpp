// The enrolment operations: provider selection, key pairs with their
// requests, and the installation of the issued certificate. The enrolment
// subsystem does the work.
#include "engine/capi_engine.h"
#include "engine/frame.h"
#include "enroll/accept.h"
#include "enroll/keygen.h"

namespace fw {

using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

namespace {

// WideArg is an argument's characters up to its first NUL, as the request's
// BMPString carries them.
std::u16string WideArg(const plat::Bstr& arg) {
  std::u16string_view v = arg.view();
  // Without a NUL, find returns npos and substr takes the whole view. The characters "AB", NUL,
  // "C" give "AB", and a leading NUL gives an empty name, which both callers refuse as a bad
  // parameter.
  return std::u16string(v.substr(0, v.find(u'\0')));
}

}  // namespace

int32_t CapiEngine::SetProviderName(plat::Bstr strProviderName) {
  Frame f(s_, FrameOf("SetProviderName"));
  const Text name = ArgText(strProviderName);
  strProviderName.reset();
  if (name.empty()) return s_.error.Fail(ec::kBadParameter);
  if (!f.ProtectedModeAllows()) return s_.error.errorCode;
  // SelectProvider's result goes through Fail whatever its value, so the error pair and the return
  // value come from the same call. The 0 stands where other failures pass the system's code.
  return s_.error.Fail(s_.csp.SelectProvider(name), 0);
}

plat::Bstr CapiEngine::CreatePKCS10(plat::Bstr commonName, int32_t keyBits, int32_t genKeyFlags) {
  Frame f(s_, FrameOf("CreatePKCS10"));
  // Emptied before any check, so that a refused or failed call leaves no request of an earlier one
  // behind.
  s_.requests = {};
  const std::u16string cn = WideArg(commonName);
  commonName.reset();
  if (cn.empty()) {
    s_.error.Fail(ec::kBadParameter);
    return Result({});
  }
  if (!f.ProtectedModeAllows()) return Result({});
  // SetKeyParameters and GenerateKeyPair both work on this context, so the records' path has to be
  // in it before either runs.
  s_.csp.registryRoot = enroll::kRecordsRoot;
  if (int32_t e = enroll::SetKeyParameters(s_.csp, keyBits, genKeyFlags); e != 0) {
    s_.error.Fail(e, 0);
    return Result({});
  }
  s_.requests.csrForSign = enroll::GenerateKeyPair(s_.csp, s_.error, cn);
  return Result(s_.requests.csrForSign);
}

// Unlike CreatePKCS10, this hands back only an error code; the signing and the encryption request
// are left in the engine's state.
int32_t CapiEngine::CreatePKCS10Pair(plat::Bstr commonName, int32_t keyBits, int32_t genKeyFlags) {
  Frame f(s_, FrameOf("CreatePKCS10Pair"));
  s_.requests = {};
  const std::u16string cn = WideArg(commonName);
  commonName.reset();
  if (cn.empty()) return s_.error.Fail(ec::kBadParameter);
  if (!f.ProtectedModeAllows()) return s_.error.errorCode;
  s_.csp.registryRoot = enroll::kRecordsRoot;
  if (int32_t e = enroll::SetKeyParameters(s_.csp, keyBits, genKeyFlags); e != 0) {
    return s_.error.Fail(e, 0);
  }
  return enroll::GenerateKeyPairs(s_.csp, s_.error, cn, &s_.requests.csrForSign,
                                  &s_.requests.csrForEncrypt);
}

int32_t CapiEngine::AcceptPKCS7(plat::Bstr strPkcs7) {
  Frame f(s_, FrameOf("AcceptPKCS7"));
  const Text text = ArgText(strPkcs7);
  strPkcs7.reset();
  if (text.empty()) return s_.error.Fail(ec::kBadParameter);
  // Checked after the text, so an empty reply is a bad parameter whether or not protected mode
  // would allow the operation.
  if (!f.ProtectedModeAllows()) return s_.error.errorCode;
  return enroll::AcceptPkcs7(s_.csp, s_.error, text);
}

}  // namespace fw
