// CapiEngine: the one class that holds all state and runs all 63 operations.
//
// Each operation starts with the frame of its row in the frame table
// (engine/frame.h), then hands the work to its subsystem with only the
// slices of EngineState that the work needs.
//
// Every control object embeds one engine and the C exports share one
// process-wide engine. Operations take their string arguments as owned
// automation strings (freed before they return, on every path) and return a
// new automation string or an integer; the error pair tells the caller how
// the operation went (GetErrorCode, GetCapiErrorCode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "platform/ole/oleaut.h"

namespace fw {

// BatchTexts is the texts argument of SignPkcs7Batch as a door read it.
struct BatchTexts {
  bool isList = true;  // false: the argument is no list at all
  size_t count = 0;    // how many elements the list holds
  // Copies of the elements in order (each up to its first NUL). A door may
  // stop reading after one more element than a batch may hold.
  std::vector<plat::Bstr> texts;
  int32_t badElement = -1;  // the first element that is no text; -1 none
};

// The constant GetPortEx answers.
inline constexpr int32_t kPortEx = 65537;

class CapiEngine {
 public:
  CapiEngine();
  ~CapiEngine();
  CapiEngine(const CapiEngine&) = delete;
  CapiEngine& operator=(const CapiEngine&) = delete;

  EngineState& state() { return s_; }
  const EngineState& state() const { return s_; }

  // The operations, in the order of the automation interface.
  plat::Bstr GetVersion();
  int32_t GetErrorCode();
  plat::Bstr GetErrorMsg();
  int32_t GetCapiErrorCode();
  plat::Bstr GetCapiErrorMsg();
  plat::Bstr GetMacAddress();
  plat::Bstr GetOSName();
  plat::Bstr GetUserHomePath();
  plat::Bstr RegReadHKCU(plat::Bstr strName);
  int32_t RegWriteHKCUInt(plat::Bstr strName, int32_t dw);
  int32_t RegWriteHKCUStr(plat::Bstr strName, plat::Bstr str);
  plat::Bstr RegReadHKLM(plat::Bstr strName);
  plat::Bstr Hash(plat::Bstr strPlainText, int32_t dwFlags);
  plat::Bstr HashFile(plat::Bstr strFileName, int32_t dwFlags);
  int32_t SetProviderName(plat::Bstr strProviderName);
  plat::Bstr CreatePKCS10(plat::Bstr commonName, int32_t keyBits, int32_t genKeyFlags);
  int32_t CreatePKCS10Pair(plat::Bstr commonName, int32_t keyBits, int32_t genKeyFlags);
  plat::Bstr GetCsrForSign();
  plat::Bstr GetCsrForEncrypt();
  int32_t AcceptPKCS7(plat::Bstr strPkcs7);
  int32_t SetDefaultPfxFileName(plat::Bstr strPrefix);
  int32_t PresetPasswdLengthRange(int32_t min, int32_t max);
  int32_t ChangePfxPasswd(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strOldPass,
                          plat::Bstr strNewPass, int32_t dwFlags);
  int32_t ChangePfxPasswdEx(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strOldPass,
                            plat::Bstr strNewPass, int32_t dwPort, int32_t dwFlags);
  int32_t QueryPfxInfo(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strPasswd,
                       int32_t dwFlags, int32_t dwKeyUsage);
  int32_t ImportPfxToIE(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strPasswd,
                        int32_t dwFlags, int32_t dwKeyUsage);
  plat::Bstr GetImportedPfxFilePath();
  plat::Bstr GetImportedPfxFileName();
  int32_t ExportPfxFromIE(plat::Bstr strSubject, plat::Bstr strPfxPath, plat::Bstr strPassword,
                          int32_t dwFlags, int32_t dwKeyUsage);
  plat::Bstr ExportMobileFromPfx(plat::Bstr strPfxPath, plat::Bstr strPfxName, plat::Bstr strPasswd,
                                 int32_t dwFlags, int32_t dwKeyUsage);
  plat::Bstr ExportMobileFromIE(plat::Bstr strSubject, plat::Bstr strPasswd, int32_t dwFlags,
                                int32_t dwKeyUsage);
  plat::Bstr GetExportedPfxFilePath();
  plat::Bstr GetExportedPfxFileName();
  int32_t SelectSigner(plat::Bstr certFilter, int32_t dwFlags, int32_t dwKeyUsage);
  int32_t SelectSignerEx(plat::Bstr certFilter, plat::Bstr strPfxPath, plat::Bstr strPfxName,
                         plat::Bstr strPasswd, plat::Bstr strCompareDate, int32_t dwFlags,
                         int32_t dwKeyUsage);
  plat::Bstr GetSignerPfxFilePath();
  plat::Bstr GetSignerPfxFileName();
  plat::Bstr SignPkcs1(plat::Bstr strContent, int32_t dwFlags);
  plat::Bstr SignPkcs7(plat::Bstr strContent, int32_t dwFlags);
  int32_t SelectSignerEx2(plat::Bstr certFilter, plat::Bstr strPfxPath, plat::Bstr strPfxName,
                          int32_t dwPort, plat::Bstr strCompareDate, int32_t dwFlags,
                          int32_t dwKeyUsage);
  int32_t GetPortEx();
  plat::Bstr GetCertB64();
  plat::Bstr GetCertSubject();
  plat::Bstr GetCertSubjectCN();
  plat::Bstr GetCertIssuer();
  plat::Bstr GetCertSerial();
  plat::Bstr GetCertNotBefore();
  plat::Bstr GetCertNotAfter();
  plat::Bstr GetCertFinger();
  int32_t GetCertKeyUsage();
  plat::Bstr SymEncrypt(plat::Bstr strPlainText, plat::Bstr strPasswdHex, int32_t iAlgorithm,
                        int32_t dwFlags);
  plat::Bstr SymDecrypt(plat::Bstr strCipher, plat::Bstr strPasswdHex, int32_t iAlgorithm,
                        int32_t dwFlags);
  plat::Bstr CertEncryptPkcs7(plat::Bstr strPlainText, plat::Bstr strCertB64, int32_t iAlgorithm,
                              int32_t dwFlags);
  plat::Bstr CertDecryptPkcs7(plat::Bstr strCipher, int32_t dwFlags);
  int32_t GetIECertCount();
  plat::Bstr GetIECertSerial(int32_t dwIndex);
  plat::Bstr GetIECertCommonName(int32_t dwIndex);
  plat::Bstr GetIECertSubject(int32_t dwIndex);
  plat::Bstr GetIECertIssuer(int32_t dwIndex);
  plat::Bstr GetIECertNotBefore(int32_t dwIndex);
  plat::Bstr GetIECertNotAfter(int32_t dwIndex);
  plat::Bstr GetIECertFinger(int32_t dwIndex);
  int32_t DeleteIECert(int32_t dwIndex);

  // SelectSignerINS exists only as a C export: it reports "not supported".
  int32_t SelectSignerINS();

  // Beside the 63 operations, on an interface and exports of their own: a
  // batch of PKCS #7 signatures with one confirmation (docs/signing.md).
  // SignPkcs7Batch gives one Base64 message per text, in order, or none at
  // all with the error pair set; GetBatchErrorIndex reads the index of the
  // text that failed the last batch (-1 when none did), changing nothing.
  std::vector<plat::Bstr> SignPkcs7Batch(BatchTexts texts, int32_t dwFlags);
  int32_t GetBatchErrorIndex();

 private:
  EngineState s_;
};

// Helpers shared by the operation files.
namespace engine_detail {
// ArgText converts an argument to ANSI text, up to its first NUL.
Text ArgText(const plat::Bstr& arg);
// ArgSecret converts a password argument as ArgText does, through the
// wiping conversion, and wipes the argument's characters, so that the
// password is left only in the returned SecretText.
SecretText ArgSecret(plat::Bstr& arg);
// Result converts ANSI text to a new automation string (empty, never null).
plat::Bstr Result(const Text& text);
}  // namespace engine_detail

}  // namespace fw
