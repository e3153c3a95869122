/*
 * Answers questions about the host on Linux from built-in values, a message table and a few libc
 * calls. Module versions come from a process-wide list: RegisterModuleVersion fills it and
 * QueryModuleVersion searches it, so a module must be registered before it can be found. That
 * list, the forced version failure and the protected-mode override share one mutex, while the
 * environment, message and module path functions take no lock.
 */
#include "platform/host/host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/codepage.h"
#include "platform/core/last_error.h"
#include "platform/host/os_version_internal.h"

namespace fw::plat {
namespace {

constexpr uint32_t kErrorEnvVarNotFound = 203;

// Guards the two variables below and the list behind Modules(). It is not recursive, so code that
// holds it must not call another function here that locks it.
std::mutex gMutex;
std::optional<bool> gProtectedOverride;
uint32_t gVersionFailure = 0;

// The name is matched without regard to letter case, the path byte for byte; an empty path matches
// nothing.
struct ModuleRecord {
  std::string name;
  std::string path;
  FileVersion version;
};
// The list is built on first use, so a registration made while another source file's static
// objects are being constructed still finds it ready. The reference comes back without a lock:
// callers hold gMutex for as long as they use it.
std::vector<ModuleRecord>& Modules() {
  static std::vector<ModuleRecord> modules;
  return modules;
}

}  // namespace

// The stand-in's own record, or the one FWCAPI_OSVERSION names.
bool SystemOsVersion(OsVersionInfo* out) {
  OsVersionInfo v;
  v.majorVersion = 6;
  v.minorVersion = 1;
  v.buildNumber = 7601;
  v.platformId = 2;
  v.csdVersion = "Service Pack 1";
  v.servicePackMajor = 1;
  v.productType = 1;
  // The variable is read again on each call; unset or empty keeps the record above.
  if (const char* env = std::getenv("FWCAPI_OSVERSION"); env != nullptr && *env != '\0') {
    unsigned ma = 0, mi = 0, bu = 0, pl = 0, pt = 0, r2 = 0;
    int n = std::sscanf(env, "%u.%u.%u.%u.%u.%u", &ma, &mi, &bu, &pl, &pt, &r2);
    // Five numbers are required, or the whole value is ignored: "10.0" parses two and leaves 6.1
    // in place. "10.0.19045.2.1" parses five and leaves serverR2 false; "6.1.7601.2.3.1" parses
    // six and sets it.
    if (n >= 5) {
      v.majorVersion = ma;
      v.minorVersion = mi;
      v.buildNumber = bu;
      v.platformId = pl;
      v.productType = static_cast<uint8_t>(pt);
      v.serverR2 = n >= 6 && r2 != 0;
      // The service pack set above belongs to the default version, so a chosen version starts
      // without one.
      v.csdVersion.clear();
      v.servicePackMajor = 0;
    }
  }
  *out = v;
  return true;
}

namespace {

// The text is stored without its line end, which FormatSystemMessage adds. Rows are searched from
// the top, so they need no sorting, but a second row with the same code would never be reached.
struct MessageRow {
  uint32_t code;
  const char* text;
};

// The system's texts for the codes this platform emits.
constexpr MessageRow kMessages[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {86, "The specified network password is not correct."},
    {87, "The parameter is incorrect."},
    {111, "The file name is too long."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {203, "The system could not find the environment option that was entered."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1004, "Invalid flags."},
    {1009, "The configuration registry database is corrupt."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1359, "An internal error occurred."},
    {1813, "The specified resource type cannot be found in the image file."},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80070005, "Access is denied."},
    {0x8007000E, "Not enough memory resources are available to complete this operation."},
    {0x80070057, "The parameter is incorrect."},
    {0x80090001, "Bad UID."},
    {0x80090002, "Bad Hash."},
    {0x80090003, "Bad Key."},
    {0x80090004, "Bad Length."},
    {0x80090005, "Bad Data."},
    {0x80090006, "Invalid Signature."},
    {0x80090007, "Bad Version of provider."},
    {0x80090008, "Invalid algorithm specified."},
    {0x80090009, "Invalid flags specified."},
    {0x8009000A, "Invalid type specified."},
    {0x8009000B, "Key not valid for use in specified state."},
    {0x8009000C, "Hash not valid for use in specified state."},
    {0x8009000D, "Key does not exist."},
    {0x8009000E, "Insufficient memory available for the operation."},
    {0x8009000F, "Object already exists."},
    {0x80090010, "Access denied."},
    {0x80090011, "Object was not found."},
    {0x80090013, "Invalid provider specified."},
    {0x80090014, "Invalid provider type specified."},
    {0x80090015, "Bad public key."},
    {0x80090016, "Keyset does not exist"},
    {0x80090017, "Provider type not defined."},
    {0x80090019, "The keyset is not defined."},
    {0x8009001E, "Provider DLL could not be found."},
    {0x8009001F, "The Keyset parameter is invalid."},
    {0x80090020, "An internal error occurred."},
    {0x80090022,
     "Provider could not perform the action since the context was acquired as "
     "silent."},
    {0x80090027, "The parameter is incorrect."},
    {0x80091002, "Unknown cryptographic algorithm."},
    {0x80091004, "Invalid cryptographic message type."},
    {0x80091005, "Unexpected cryptographic message encoding."},
    {0x80091008, "Invalid index value."},
    {0x80091009, "The content of the cryptographic message has already been decrypted."},
    {0x8009100A, "The content of the cryptographic message has not been decrypted yet."},
    {0x8009100B, "The enveloped-data message does not contain the specified recipient."},
    {0x80092002, "An error occurred during encode or decode operation."},
    {0x80092003, "An error occurred while reading or writing to a file."},
    {0x80092004, "Cannot find object or property."},
    {0x80092005, "The object or property already exists."},
    {0x80092006, "No provider was specified for the store or object."},
    {0x80092007, "The specified certificate is self signed."},
    {0x80092009, "Cannot find the requested object."},
    {0x8009200B, "Cannot find the certificate and private key for decryption."},
    {0x8009200C, "Cannot find the certificate and private key to use for decryption."},
    {0x8009200D, "The message is not a valid cryptographic message."},
    {0x8009200F, "The close operation was pending."},
    {0x80093100, "ASN1 internal encode or decode error."},
    {0x80093102, "ASN1 unexpected end of data."},
    {0x80093103, "ASN1 corrupted data."},
    {0x8009310B, "ASN1 bad tag value met."},
    {0x800B0101,
     "A required certificate is not within its validity period when verifying "
     "against the current system clock or the timestamp in the signed file."},
    {0x800B0109,
     "A certificate chain processed, but terminated in a root certificate which is "
     "not trusted by the trust provider."},
    {0x800B010A, "A certificate chain could not be built to a trusted root authority."},
};

}  // namespace

std::optional<std::string> GetEnvironmentVariable(std::string_view name) {
  // getenv needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string key(name);
  // Letter case is ignored for this one name only: "UserProfile" reads HOME, but "path" does not
  // find PATH, because getenv compares exactly.
  if (MbCompareNoCase(name, "USERPROFILE") == 0) key = "HOME";
  const char* v = std::getenv(key.c_str());
  // Only an unset variable counts as missing; one set to an empty string goes on to the
  // conversion.
  if (v == nullptr) {
    SetLastError(kErrorEnvVarNotFound);
    return std::nullopt;
  }
  // The environment is UTF-8 here; the engine reads it in the ANSI code page.
  return Utf8ToAnsi(v);
}

std::string GetWindowsDirectory() { return "C:\\Windows"; }

void RegisterModuleVersion(std::string_view fileName, std::string_view fullPath,
                           const FileVersion& version) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto& m : Modules()) {
    // Registering a file name again updates its record instead of adding one, so the latest path
    // and version win. The path plays no part in this match: modules of the same file name in two
    // folders share one record.
    if (MbCompareNoCase(m.name, fileName) == 0) {
      m.path = fullPath;
      m.version = version;
      return;
    }
  }
  Modules().push_back({std::string(fileName), std::string(fullPath), version});
}

bool QueryModuleVersion(std::string_view name, FileVersion* out) {
  std::lock_guard<std::mutex> lock(gMutex);
  // The forced failure comes before the search, so it hides registered modules too, and `out` is
  // left untouched.
  if (gVersionFailure != 0) return Fail(gVersionFailure);
  for (const auto& m : Modules()) {
    // The test for an empty path keeps an empty `name` from matching a module registered without a
    // path.
    if (MbCompareNoCase(m.name, name) == 0 || (!m.path.empty() && m.path == name)) {
      *out = m.version;
      return true;
    }
  }
  return Fail(err::kFileNotFound);
}

void FailModuleVersionForTesting(uint32_t code) {
  std::lock_guard<std::mutex> lock(gMutex);
  gVersionFailure = code;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  // dladdr returns 0 on failure, unlike the many calls for which 0 means success.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[4096];
  // The loader may know the module by a relative name or through a link; realpath makes it
  // absolute and resolves links. When that fails, for instance because the file has since been
  // removed, the loader's own name is returned as it stands.
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

std::string FormatSystemMessage(uint32_t code) {
  for (const auto& row : kMessages) {
    // The whole code must match, with no fallback to the low 16 bits of a COM code: 5 gives
    // "Access is denied." plus CR LF, while 0x80070002 has no row and gives "" although 2 has one.
    if (row.code == code) return std::string(row.text) + "\r\n";
  }
  SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
  return {};
}

bool ProbeProtectedMode() {
  std::lock_guard<std::mutex> lock(gMutex);
  // This tests whether an override is present, not its value: an override of false returns here
  // and leaves the last error alone, unlike the default answer below.
  if (gProtectedOverride) return *gProtectedOverride;
  SetLastError(err::kModNotFound);
  return false;
}

void SetProtectedModeForTesting(std::optional<bool> value) {
  std::lock_guard<std::mutex> lock(gMutex);
  gProtectedOverride = value;
}

}  // namespace fw::plat
