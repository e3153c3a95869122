/*
 * Holds the engine's lifetime code, its argument and result conversions, and the simple operations
 * that report versions, errors and stored texts. An operation first builds a Frame, whose row says
 * which error codes to clear, whether to drop the signer and when protected mode is checked; only
 * then does it read or change the shared EngineState. SelectSignerINS alone works without a frame.
 * Texts are kept in ANSI form and turned into wide strings on the way out by Result.
 */
#include "engine/capi_engine.h"

#include <cstdio>

#include "engine/catalogue.h"
#include "engine/frame.h"
#include "engine/module_info.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/host/host.h"

namespace fw {

namespace engine_detail {

// Cuts the argument at its first NUL before converting, so "ab", NUL, "cd" arrives as "ab".
Text ArgText(const plat::Bstr& arg) {
  std::u16string_view v = arg.view();
  size_t nul = v.find(u'\0');
  if (nul != std::u16string_view::npos) v = v.substr(0, nul);
  return plat::ToAnsi(v);
}

SecretText ArgSecret(plat::Bstr& arg) {
  std::u16string_view v = arg.view();
  size_t nul = v.find(u'\0');
  if (nul != std::u16string_view::npos) v = v.substr(0, nul);
  SecretText secret = plat::SecretFromWide(v);
  // The wipe must follow the conversion, because `v` looks into this same buffer. It covers the
  // full argument, including characters behind the NUL that never reached `secret`. The argument
  // is unusable afterwards, so it can be read only once.
  if (arg.get() != nullptr) SecureZero(arg.get(), arg.size() * sizeof(char16_t));
  return secret;
}

plat::Bstr Result(const Text& text) {
  std::u16string wide = plat::FromAnsi(text);
  return plat::Bstr::FromWide(wide);
}

// The order matters: clearing comes first so that it cannot erase a protected-mode error recorded
// below. A constructor cannot return a verdict, so the refusal is kept in `refused_` for
// ProtectedModeAllows to report.
Frame::Frame(EngineState& s, const FrameRow& row) : s_(s), row_(row) {
  switch (row.clears) {
    case Clears::kNothing:
      break;
    case Clears::kErrorCode:
      // capiErrorCode keeps the value of an earlier call.
      s.error.errorCode = 0;
      break;
    case Clears::kBoth:
      s.error.Clear();
      break;
  }
  // The signer is dropped even when the check below then refuses the operation.
  if (row.dropsSigner) s.signer.Drop();
  if (row.protectedCheck == ProtectedCheck::kFirst && s.protectedMode) {
    s.error.Fail(ec::kProtectedMode);
    refused_ = true;
  }
}

// For a kFirst row this only repeats the constructor's verdict; for a kAfterArguments row the
// check happens here, at the point the operation chooses. A refusal sticks: later calls return
// false without recording the error again.
bool Frame::ProtectedModeAllows() {
  if (refused_) return false;
  if (row_.protectedCheck == ProtectedCheck::kAfterArguments && s_.protectedMode) {
    s_.error.Fail(ec::kProtectedMode);
    refused_ = true;
  }
  return !refused_;
}

}  // namespace engine_detail

using engine_detail::ArgText;
using engine_detail::Frame;
using engine_detail::FrameOf;
using engine_detail::Result;

EngineState::EngineState() = default;

EngineState::~EngineState() {
  // Release order: the signer cache, the listing, the signer's store; the
  // cached private-key handle belongs to the platform and is only forgotten.
  signer.signerCache.Reset();
  storeSnapshot.clear();
  signer.signerStore.reset();
  signer.signerProv = 0;
}

CapiEngine::CapiEngine() {
  // `csp` is constructed first as a member (it enumerates the providers);
  // texts start empty, the error pair at 0 and no signer is selected.
  s_.protectedMode = plat::ProbeProtectedMode();
  s_.host = host::HostFacts::Probe();
  // Registers under kAppName plus ".dll", the name GetVersion asks for when no other module is
  // current.
  RegisterModuleVersionRecord();
}

CapiEngine::~CapiEngine() = default;

const plat::ModuleState* LibraryModuleState() {
  // Static storage keeps the returned pointer valid after the call, and every caller gets the same
  // one.
  static constexpr plat::ModuleState kLibrary = {kAppName};
  return &kLibrary;
}

void RegisterModuleVersionRecord() {
  // The initialiser of a local static runs once, even with several threads, so creating further
  // engines does not register again.
  static const bool done = [] {
    plat::FileVersion v;
    v.fileVersionMs = (uint32_t{kFileVersion[0]} << 16) | kFileVersion[1];
    v.fileVersionLs = (uint32_t{kFileVersion[2]} << 16) | kFileVersion[3];
    v.productVersionMs = v.fileVersionMs;
    v.productVersionLs = v.fileVersionLs;
    std::string path =
        plat::ModulePathOf(reinterpret_cast<const void*>(&RegisterModuleVersionRecord));
    plat::RegisterModuleVersion(std::string(kAppName) + ".dll", path, v);
    return true;
  }();
  (void)done;
}

// Looks the version up by module name first and by the path of this code second; only when both
// fail does it record an error and return an empty text.
plat::Bstr CapiEngine::GetVersion() {
  Frame f(s_, FrameOf("GetVersion"));
  plat::FileVersion v;
  // The application name of the current module (the doors make it this
  // library's); an engine driven directly by its owner reads its own.
  const plat::ModuleState* module = plat::CurrentModuleState();
  std::string name = std::string(module != nullptr ? module->appName : kAppName) + ".dll";
  bool ok = plat::QueryModuleVersion(name, &v);
  if (!ok) {
    std::string path =
        plat::ModulePathOf(reinterpret_cast<const void*>(&RegisterModuleVersionRecord));
    if (path.size() > 255) path.resize(255);
    ok = plat::QueryModuleVersion(path, &v);
  }
  if (!ok) {
    // The system code read here is the one left after the second lookup, by path.
    s_.error.Fail(ec::kNotSupported, plat::GetLastError());
    return Result({});
  }
  char buf[64];
  // Undoes the packing: 0x00010002 prints as "1.2". Each part is at most 65535, so the text needs
  // no more than 23 characters.
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", static_cast<int>(v.fileVersionMs >> 16),
                static_cast<int>(v.fileVersionMs & 0xFFFF), static_cast<int>(v.fileVersionLs >> 16),
                static_cast<int>(v.fileVersionLs & 0xFFFF));
  return Result(buf);
}

int32_t CapiEngine::GetErrorCode() {
  Frame f(s_, FrameOf("GetErrorCode"));
  // The frame has already run, so this operation's row must not clear errorCode, or the caller
  // would always read 0. The other error getters depend on their rows in the same way.
  return s_.error.errorCode;
}

int32_t CapiEngine::GetCapiErrorCode() {
  Frame f(s_, FrameOf("GetCapiErrorCode"));
  // Codes with the top bit set come out negative: 0x80090016 is returned as -2146893802.
  return static_cast<int32_t>(s_.error.capiErrorCode);
}

plat::Bstr CapiEngine::GetErrorMsg() {
  Frame f(s_, FrameOf("GetErrorMsg"));
  return Result(ErrorMessage(s_.error.errorCode));
}

plat::Bstr CapiEngine::GetCapiErrorMsg() {
  Frame f(s_, FrameOf("GetCapiErrorMsg"));
  Text text = plat::Utf8ToAnsi("成功(0)");
  if (s_.error.capiErrorCode != 0) {
    char hex[16];
    // Always eight digits, so code 5 appends "(0x00000005)"; with the terminator that is 13 of the
    // 16 characters.
    std::snprintf(hex, sizeof hex, "(0x%08X)", s_.error.capiErrorCode);
    text = plat::FormatSystemMessage(s_.error.capiErrorCode) + hex;
  }
  return Result(text);
}

int32_t CapiEngine::PresetPasswdLengthRange(int32_t min, int32_t max) {
  Frame f(s_, FrameOf("PresetPasswdLengthRange"));
  // Swapping before the defaults keeps min <= max: (8, 0) becomes 0 to 8, while (-5, -1) becomes 0
  // to 16. The stored maximum is therefore at least 1.
  if (min > max) std::swap(min, max);
  if (min < 1) min = 0;
  if (max <= 0) max = 16;
  s_.pfx.passwdMinLength = min;
  s_.pfx.passwdMaxLength = max;
  return 0;
}

int32_t CapiEngine::SetDefaultPfxFileName(plat::Bstr strPrefix) {
  Frame f(s_, FrameOf("SetDefaultPfxFileName"));
  s_.pfx.defaultPfxFileName = ArgText(strPrefix);
  // The assignment reports nothing itself; this is whatever errorCode the frame left.
  return s_.error.errorCode;
}

int32_t CapiEngine::GetPortEx() {
  Frame f(s_, FrameOf("GetPortEx"));
  return kPortEx;
}

int32_t CapiEngine::SelectSignerINS() {
  // Not an operation of the automation interface: the export alone answers
  // it, with nothing but its error code.
  return s_.error.Fail(ec::kNotSupported);
}

namespace {

// Field is the whole of a field getter: its frame, which touches neither
// error code and checks nothing, around handing out the stored text.
plat::Bstr Field(EngineState& s, const engine_detail::FrameRow& row, const Text& value) {
  // `value` is a reference into the state, so the text is read after the frame has taken effect.
  Frame f(s, row);
  return Result(value);
}

}  // namespace

plat::Bstr CapiEngine::GetCsrForSign() {
  return Field(s_, FrameOf("GetCsrForSign"), s_.requests.csrForSign);
}
plat::Bstr CapiEngine::GetCsrForEncrypt() {
  return Field(s_, FrameOf("GetCsrForEncrypt"), s_.requests.csrForEncrypt);
}
plat::Bstr CapiEngine::GetImportedPfxFilePath() {
  return Field(s_, FrameOf("GetImportedPfxFilePath"), s_.pfx.importedPfxFilePath);
}
plat::Bstr CapiEngine::GetImportedPfxFileName() {
  return Field(s_, FrameOf("GetImportedPfxFileName"), s_.pfx.importedPfxFileName);
}
plat::Bstr CapiEngine::GetExportedPfxFilePath() {
  return Field(s_, FrameOf("GetExportedPfxFilePath"), s_.pfx.exportedPfxFilePath);
}
plat::Bstr CapiEngine::GetExportedPfxFileName() {
  return Field(s_, FrameOf("GetExportedPfxFileName"), s_.pfx.exportedPfxFileName);
}
plat::Bstr CapiEngine::GetSignerPfxFilePath() {
  // Comes from the signer's state, not from `s_.pfx` like the import and export paths.
  return Field(s_, FrameOf("GetSignerPfxFilePath"), s_.signer.signerCertFilePath);
}
plat::Bstr CapiEngine::GetSignerPfxFileName() {
  return Field(s_, FrameOf("GetSignerPfxFileName"), s_.signer.signerCertFileName);
}

}  // namespace fw
