#include "engine/capi_engine.h"

#include <cstdio>

#include "engine/catalogue.h"
#include "engine/module_info.h"
#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/host/host.h"

// Complete types of the owned members, so that their destruction is defined
// here. The signing subsystem replaces these with its real classes.
#if __has_include("sign/signer_cache.h")
#include "sign/signer_cache.h"
#else
namespace fw {
class cSharedMemory {};
class SignerStoreHandle {};
}  // namespace fw
#endif

namespace fw {

namespace engine_detail {

Text ArgText(const plat::Bstr& arg) {
  std::u16string_view v = arg.view();
  size_t nul = v.find(u'\0');
  if (nul != std::u16string_view::npos) v = v.substr(0, nul);
  return plat::ToAnsi(v);
}

SecretText ArgSecret(plat::Bstr& arg) {
  Text text = ArgText(arg);
  SecretText secret(text);
  SecureZero(text.data(), text.capacity());
  if (arg.get() != nullptr) SecureZero(arg.get(), arg.size() * sizeof(char16_t));
  return secret;
}

plat::Bstr Result(const Text& text) {
  std::u16string wide = plat::FromAnsi(text);
  return plat::Bstr::FromWide(wide);
}

plat::Bstr NotSupportedText(EngineState& s) {
  s.errorCode = ec::kNotSupported;
  return Result({});
}

int32_t NotSupported(EngineState& s) {
  s.errorCode = ec::kNotSupported;
  return s.errorCode;
}

}  // namespace engine_detail

using engine_detail::ArgText;
using engine_detail::Result;

EngineState::EngineState() = default;

void EngineState::DropSigner() {
  signerMedia = -1;
  signerCertHash.clear();
  signerCertFilePath.clear();
  signerCertFileName.clear();
  signerCertPasswd.Wipe();
  signerCertBytes.clear();
  signerProv = 0;
  signerStore.reset();
}

EngineState::~EngineState() {
  // Release order: the signer cache, the listing, the signer's store; the
  // cached private-key handle belongs to the platform and is only forgotten.
  signerCache.reset();
  storeSnapshot.clear();
  signerStore.reset();
  signerProv = 0;
}

CapiEngine::CapiEngine() {
  // `csp` is constructed first as a member (it enumerates the providers);
  // texts start empty.
  s_.errorCode = 0;
  s_.capiErrorCode = 0;
  s_.signerMedia = -1;
  s_.passwdMinLength = 0;
  s_.passwdMaxLength = 16;
  s_.protectedMode = plat::ProbeProtectedMode();

  s_.osVersionInfo = {};
  s_.osVersionInfo.size = plat::kOsVersionInfoSize;
  plat::GetVersionEx(&s_.osVersionInfo);

  s_.homePath.clear();
  if (s_.osVersionInfo.majorVersion <= 4) {
    std::string windir = plat::GetWindowsDirectory();
    s_.homePath = windir.substr(0, 2) + "\\My Documents";
  } else if (auto profile = plat::GetEnvironmentVariable("USERPROFILE")) {
    // The value has to fit the 260-byte buffer with its NUL.
    if (profile->size() < 260) s_.homePath = *profile;
  }
  RegisterModuleVersionRecord();
}

CapiEngine::~CapiEngine() = default;

const plat::ModuleState* LibraryModuleState() {
  static constexpr plat::ModuleState kLibrary = {kAppName};
  return &kLibrary;
}

void RegisterModuleVersionRecord() {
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

plat::Bstr CapiEngine::GetVersion() {
  s_.errorCode = 0;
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
    s_.capiErrorCode = plat::GetLastError();
    s_.errorCode = ec::kNotSupported;
    return Result({});
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", static_cast<int>(v.fileVersionMs >> 16),
                static_cast<int>(v.fileVersionMs & 0xFFFF), static_cast<int>(v.fileVersionLs >> 16),
                static_cast<int>(v.fileVersionLs & 0xFFFF));
  return Result(buf);
}

int32_t CapiEngine::GetErrorCode() { return s_.errorCode; }

int32_t CapiEngine::GetCapiErrorCode() { return static_cast<int32_t>(s_.capiErrorCode); }

plat::Bstr CapiEngine::GetErrorMsg() { return Result(ErrorMessage(s_.errorCode)); }

plat::Bstr CapiEngine::GetCapiErrorMsg() {
  Text text = plat::Utf8ToAnsi("成功(0)");
  if (s_.capiErrorCode != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%08X)", s_.capiErrorCode);
    text = plat::FormatSystemMessage(s_.capiErrorCode) + hex;
  }
  return Result(text);
}

int32_t CapiEngine::PresetPasswdLengthRange(int32_t min, int32_t max) {
  if (min > max) std::swap(min, max);
  if (min < 1) min = 0;
  if (max <= 0) max = 16;
  s_.passwdMinLength = min;
  s_.passwdMaxLength = max;
  s_.ClearErrors();
  return 0;
}

int32_t CapiEngine::SetDefaultPfxFileName(plat::Bstr strPrefix) {
  s_.errorCode = 0;
  s_.defaultPfxFileName = ArgText(strPrefix);
  return s_.errorCode;
}

int32_t CapiEngine::GetPortEx() { return kPortEx; }

int32_t CapiEngine::SelectSignerINS() {
  s_.errorCode = ec::kNotSupported;
  return s_.errorCode;
}

// The field getters touch neither error code and check nothing.
plat::Bstr CapiEngine::GetCsrForSign() { return Result(s_.csrForSign); }
plat::Bstr CapiEngine::GetCsrForEncrypt() { return Result(s_.csrForEncrypt); }
plat::Bstr CapiEngine::GetImportedPfxFilePath() { return Result(s_.importedPfxFilePath); }
plat::Bstr CapiEngine::GetImportedPfxFileName() { return Result(s_.importedPfxFileName); }
plat::Bstr CapiEngine::GetExportedPfxFilePath() { return Result(s_.exportedPfxFilePath); }
plat::Bstr CapiEngine::GetExportedPfxFileName() { return Result(s_.exportedPfxFileName); }
plat::Bstr CapiEngine::GetSignerPfxFilePath() { return Result(s_.signerCertFilePath); }
plat::Bstr CapiEngine::GetSignerPfxFileName() { return Result(s_.signerCertFileName); }

plat::Bstr CapiEngine::GetUserHomePath() {
  s_.ClearErrors();
  return Result(s_.homePath);
}

}  // namespace fw
