// Host facts: the operating-system version record, environment, module
// version records, system message texts, the protected-mode probe, and a
// process's hold on its own memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::plat {

// The operating-system version record. On Windows it is the system's
// (GetVersionExA, which reports 6.2 to a program without a compatibility
// manifest). The Linux stand-in reports version 6.1 build 7601, NT platform,
// workstation (product type 1), so that callers see a system they know;
// FWCAPI_OSVERSION="major.minor.build.platformId.productType[.serverR2]"
// chooses another there. SetOsVersionForTesting replaces either.
struct OsVersionInfo {
  uint32_t size = 0;
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint32_t buildNumber = 0;
  uint32_t platformId = 0;
  std::string csdVersion;
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
  uint8_t productType = 0;
  bool serverR2 = false;  // what the SM_SERVERR2 system metric reports
};

inline constexpr uint32_t kOsVersionInfoSize = 148;    // basic record
inline constexpr uint32_t kOsVersionInfoExSize = 156;  // extended record with product type

// GetVersionEx fills `info` according to its `size` field (148 or 156); any
// other size fails with ERROR_INSUFFICIENT_BUFFER... as the platform does.
bool GetVersionEx(OsVersionInfo* info);
// GetSystemMetricServerR2 reports the SM_SERVERR2 metric (0 or 1).
int GetSystemMetricServerR2();
// SetOsVersionForTesting replaces the reported record; nullopt restores the
// default. A record with size 0 makes GetVersionEx fail.
void SetOsVersionForTesting(std::optional<OsVersionInfo> info);

// GetEnvironmentVariable reads a variable of the host, in the ANSI code page.
// On Linux "USERPROFILE" is the home folder ($HOME). Unset gives nullopt with
// last error 203.
std::optional<std::string> GetEnvironmentVariable(std::string_view name);
// GetWindowsDirectory is the system folder's name in drive-letter form (on
// Linux always "C:\Windows").
std::string GetWindowsDirectory();

// The fixed part of a module's version resource.
struct FileVersion {
  uint32_t fileVersionMs = 0;  // high 16 bits: major, low: minor
  uint32_t fileVersionLs = 0;  // high 16 bits: build, low: revision
  uint32_t productVersionMs = 0;
  uint32_t productVersionLs = 0;
};

// RegisterModuleVersion records the version resource of a module, found by
// its file name (any letter case) or full path. On Windows it does nothing:
// the system reads each module's own version resource.
void RegisterModuleVersion(std::string_view fileName, std::string_view fullPath,
                           const FileVersion& version);
// QueryModuleVersion reads the version resource of a module named by file
// name or full path; fails with ERROR_RESOURCE_TYPE_NOT_FOUND (1813) when it
// has none.
bool QueryModuleVersion(std::string_view name, FileVersion* out);
// FailModuleVersionForTesting makes QueryModuleVersion fail with `code`
// (0 stops it).
void FailModuleVersionForTesting(uint32_t code);
// KeepMemoryPrivate makes the calling process hold its secrets to itself: it
// leaves no memory image when it crashes, and the user's other programs
// (debuggers included) may not read or write its memory. On Linux: no core
// file, not dumpable, and the blocks OpenSSL frees are wiped; on Windows: no
// heap in a crash report, no fault dialog, and the process's access list
// admits the user to waiting for it, ending it and querying it only. The
// browser host and the dialog helper call it first, as both see passwords.
// False when any of it could not be had. (Sanitizer builds, for tests only,
// stay readable on Linux: their leak checker needs it.)
bool KeepMemoryPrivate();

// ModulePathOf is the full path of the loaded module (shared library or
// program) that contains `address`, or "" when unknown.
std::string ModulePathOf(const void* address);

// FormatSystemMessage is the system's message text for a Win32, CryptoAPI or
// COM code, ending with CR LF as the system's message table has it, or ""
// when the system has no message for it.
std::string FormatSystemMessage(uint32_t code);

// ProbeProtectedMode asks the browser host whether this process runs in its
// protected mode. On Windows it asks "IEIsProtectedModeProcess" of the
// system library IEFrame.dll (false when either is missing); on Linux no
// such host exists, so the answer is false (and the last error says the
// library is missing). SetProtectedModeForTesting overrides both.
bool ProbeProtectedMode();
void SetProtectedModeForTesting(std::optional<bool> value);

}  // namespace fw::plat
