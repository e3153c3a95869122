// The call frame of the engine's operations as data: one row per operation
// of the automation interface (in the order of its dispatch ids) saying what
// the operation clears before its work, whether and where it refuses work in
// protected mode, and whether it drops the current signer first. Frame
// applies a row; every operation starts by constructing one.
//
//   Frame f(s_, FrameOf("RegReadHKCU"));
//   ...argument checks...
//   if (!f.ProtectedModeAllows()) return ...;   // rows with kAfterArguments
//
//   Frame f(s_, FrameOf("SelectSigner"));
//   if (f.Refused()) return s_.error.errorCode;  // rows with kFirst
//
// A row that clears nothing and checks nothing (the getters, GetPortEx)
// leaves the error pair exactly as the previous operation left it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/engine_state.h"
#include "engine/user_questions.h"

namespace fw::engine_detail {

// What the frame clears before the work.
enum class Clears : uint8_t {
  kNothing,    // the error pair stays as it was
  kErrorCode,  // errorCode = 0, capiErrorCode stays
  kBoth,       // errorCode = 0 and capiErrorCode = 0
};

// Where the operation refuses its work with 1500 in protected mode.
enum class ProtectedCheck : uint8_t {
  kNone,            // never
  kFirst,           // right after clearing (and dropping the signer)
  kAfterArguments,  // after the operation's own argument checks
};

struct FrameRow {
  std::string_view op;
  int32_t dispid;
  Clears clears;
  ProtectedCheck protectedCheck;
  bool dropsSigner;
};

namespace frame_detail {
inline constexpr Clears kN = Clears::kNothing;
inline constexpr Clears kE = Clears::kErrorCode;
inline constexpr Clears kB = Clears::kBoth;
inline constexpr ProtectedCheck kNo = ProtectedCheck::kNone;
inline constexpr ProtectedCheck kFirst = ProtectedCheck::kFirst;
inline constexpr ProtectedCheck kArgs = ProtectedCheck::kAfterArguments;
}  // namespace frame_detail

// clang-format off
inline constexpr FrameRow kFrameTable[] = {
    // op                        dispid clears  protected  drops signer
    {"GetVersion",                    1, frame_detail::kE, frame_detail::kNo,    false},
    {"GetErrorCode",                  2, frame_detail::kN, frame_detail::kNo,    false},
    {"GetErrorMsg",                   3, frame_detail::kN, frame_detail::kNo,    false},
    {"GetCapiErrorCode",              4, frame_detail::kN, frame_detail::kNo,    false},
    {"GetCapiErrorMsg",               5, frame_detail::kN, frame_detail::kNo,    false},
    {"GetMacAddress",                 6, frame_detail::kB, frame_detail::kFirst, false},
    {"GetOSName",                     7, frame_detail::kN, frame_detail::kNo,    false},
    {"GetUserHomePath",               8, frame_detail::kB, frame_detail::kNo,    false},
    {"RegReadHKCU",                  20, frame_detail::kE, frame_detail::kArgs,  false},
    {"RegWriteHKCUInt",              21, frame_detail::kE, frame_detail::kArgs,  false},
    {"RegWriteHKCUStr",              22, frame_detail::kE, frame_detail::kArgs,  false},
    {"RegReadHKLM",                  23, frame_detail::kE, frame_detail::kArgs,  false},
    {"Hash",                         30, frame_detail::kE, frame_detail::kNo,    false},
    {"HashFile",                     31, frame_detail::kE, frame_detail::kNo,    false},
    {"SetProviderName",              40, frame_detail::kB, frame_detail::kArgs,  false},
    {"CreatePKCS10",                 41, frame_detail::kB, frame_detail::kArgs,  false},
    {"CreatePKCS10Pair",             42, frame_detail::kB, frame_detail::kArgs,  false},
    {"GetCsrForSign",                43, frame_detail::kN, frame_detail::kNo,    false},
    {"GetCsrForEncrypt",             44, frame_detail::kN, frame_detail::kNo,    false},
    {"AcceptPKCS7",                  45, frame_detail::kB, frame_detail::kArgs,  false},
    {"SetDefaultPfxFileName",        50, frame_detail::kE, frame_detail::kNo,    false},
    {"PresetPasswdLengthRange",      51, frame_detail::kB, frame_detail::kNo,    false},
    {"ChangePfxPasswd",              52, frame_detail::kB, frame_detail::kFirst, false},
    {"ChangePfxPasswdEx",            53, frame_detail::kB, frame_detail::kFirst, false},
    {"QueryPfxInfo",                 54, frame_detail::kB, frame_detail::kFirst, true},
    {"ImportPfxToIE",                55, frame_detail::kB, frame_detail::kFirst, true},
    {"GetImportedPfxFilePath",       56, frame_detail::kN, frame_detail::kNo,    false},
    {"GetImportedPfxFileName",       57, frame_detail::kN, frame_detail::kNo,    false},
    {"ExportPfxFromIE",              60, frame_detail::kB, frame_detail::kFirst, false},
    {"ExportMobileFromPfx",          61, frame_detail::kB, frame_detail::kFirst, false},
    {"ExportMobileFromIE",           62, frame_detail::kB, frame_detail::kFirst, false},
    {"GetExportedPfxFilePath",       63, frame_detail::kN, frame_detail::kNo,    false},
    {"GetExportedPfxFileName",       64, frame_detail::kN, frame_detail::kNo,    false},
    {"SelectSigner",                 70, frame_detail::kB, frame_detail::kFirst, true},
    {"SelectSignerEx",               71, frame_detail::kB, frame_detail::kFirst, true},
    {"GetSignerPfxFilePath",         72, frame_detail::kN, frame_detail::kNo,    false},
    {"GetSignerPfxFileName",         73, frame_detail::kN, frame_detail::kNo,    false},
    {"SignPkcs1",                    74, frame_detail::kB, frame_detail::kArgs,  false},
    {"SignPkcs7",                    75, frame_detail::kB, frame_detail::kArgs,  false},
    {"SelectSignerEx2",              76, frame_detail::kB, frame_detail::kFirst, true},
    {"GetPortEx",                    77, frame_detail::kN, frame_detail::kNo,    false},
    {"GetCertB64",                   80, frame_detail::kN, frame_detail::kNo,    false},
    {"GetCertSubject",               81, frame_detail::kE, frame_detail::kNo,    false},
    {"GetCertSubjectCN",             82, frame_detail::kE, frame_detail::kNo,    false},
    {"GetCertIssuer",                83, frame_detail::kE, frame_detail::kNo,    false},
    {"GetCertSerial",                84, frame_detail::kE, frame_detail::kNo,    false},
    {"GetCertNotBefore",             85, frame_detail::kE, frame_detail::kNo,    false},
    {"GetCertNotAfter",              86, frame_detail::kE, frame_detail::kNo,    false},
    {"GetCertFinger",                87, frame_detail::kE, frame_detail::kNo,    false},
    {"GetCertKeyUsage",              88, frame_detail::kE, frame_detail::kNo,    false},
    {"SymEncrypt",                   90, frame_detail::kB, frame_detail::kArgs,  false},
    {"SymDecrypt",                   91, frame_detail::kB, frame_detail::kArgs,  false},
    {"CertEncryptPkcs7",             92, frame_detail::kB, frame_detail::kArgs,  false},
    {"CertDecryptPkcs7",             93, frame_detail::kB, frame_detail::kArgs,  false},
    {"GetIECertCount",              101, frame_detail::kE, frame_detail::kFirst, false},
    {"GetIECertSerial",             102, frame_detail::kN, frame_detail::kFirst, false},
    {"GetIECertCommonName",         103, frame_detail::kN, frame_detail::kFirst, false},
    {"GetIECertSubject",            104, frame_detail::kN, frame_detail::kFirst, false},
    {"GetIECertIssuer",             105, frame_detail::kN, frame_detail::kFirst, false},
    {"GetIECertNotBefore",          106, frame_detail::kN, frame_detail::kFirst, false},
    {"GetIECertNotAfter",           107, frame_detail::kN, frame_detail::kFirst, false},
    {"GetIECertFinger",             108, frame_detail::kN, frame_detail::kFirst, false},
    {"DeleteIECert",                109, frame_detail::kN, frame_detail::kFirst, false},
};
// clang-format on

inline constexpr size_t kOperationCount = sizeof kFrameTable / sizeof kFrameTable[0];
static_assert(kOperationCount == 63);

// The rows of the operations beside the automation interface (the batch
// interface, dispatch ids from 200): SignPkcs7Batch has SignPkcs7's frame,
// its error reader none.
// clang-format off
inline constexpr FrameRow kBatchFrameTable[] = {
    {"SignPkcs7Batch",              200, frame_detail::kB, frame_detail::kArgs,  false},
    {"GetBatchErrorIndex",          201, frame_detail::kN, frame_detail::kNo,    false},
};
// clang-format on

// FrameOf is the row of `op`; a name without a row does not compile.
consteval const FrameRow& FrameOf(std::string_view op) {
  for (const FrameRow& row : kFrameTable) {
    if (row.op == op) return row;
  }
  for (const FrameRow& row : kBatchFrameTable) {
    if (row.op == op) return row;
  }
  throw "no frame row for this operation";
}

// Frame applies a row when it is constructed: clears what the row says,
// drops the signer if the row says so, and for kFirst rows refuses the work
// with errorCode 1500 in protected mode. While it lives, the platform asks
// the user before a root certificate is installed and before each use of a
// user-protected key (OperationPrompts).
class Frame {
 public:
  Frame(EngineState& s, const FrameRow& row);

  // Refused is true when the frame refused the work (errorCode says why).
  bool Refused() const { return refused_; }
  // ProtectedModeAllows is the protected-mode check of a kAfterArguments
  // row, called after the operation's argument checks: false (errorCode
  // 1500) in protected mode.
  bool ProtectedModeAllows();

 private:
  OperationPrompts prompts_;
  EngineState& s_;
  const FrameRow& row_;
  bool refused_ = false;
};

}  // namespace fw::engine_detail
