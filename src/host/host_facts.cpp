#include "host/host_facts.h"

#include <cstdio>
#include <vector>

#include "base/error_codes.h"
#include "platform/core/codepage.h"
#include "platform/host/netif.h"

namespace fw::host {
namespace {

// Room for 16 adapter records, as the page has always been given.
constexpr uint32_t kAdapterBufferSize = 11264;

// NameOf chooses the name by major and minor version, and for some versions
// by product type (1: workstation), platform id or the Server R2 metric.
// Versions the table does not know give an empty name.
const char* NameOf(const plat::OsVersionInfo& v) {
  const bool workstation = v.productType == 1;
  switch (v.majorVersion) {
    case 4:
      switch (v.minorVersion) {
        case 0:
          if (v.platformId == 2) return "Microsoft Windows NT 4.0";
          if (v.platformId == 1) return "Microsoft Windows 95";
          return "";
        case 10:
          return "Microsoft Windows 98";
        case 90:
          return "Microsoft Windows Me";
        default:
          return "";
      }
    case 5:
      switch (v.minorVersion) {
        case 0:
          return "Microsoft Windows 2000";
        case 1:
          return "Microsoft Windows XP";
        case 2:
          if (workstation) return "Microsoft Windows XP Professional x64 Edition";
          return plat::GetSystemMetricServerR2() != 0 ? "Microsoft Windows Server 2003 R2"
                                                      : "Microsoft Windows Server 2003";
        default:
          return "";
      }
    case 6:
      switch (v.minorVersion) {
        case 0:
          return workstation ? "Microsoft Windows Vista" : "Microsoft Windows Server 2008";
        case 1:
          return workstation ? "Microsoft Windows 7" : "Microsoft Windows Server 2008 R2";
        default:
          return "";
      }
    default:
      return "Windows 系統無法識別";
  }
}

}  // namespace

HostFacts HostFacts::Probe() {
  HostFacts facts;
  facts.osVersionInfo.size = plat::kOsVersionInfoSize;
  plat::GetVersionEx(&facts.osVersionInfo);
  if (facts.osVersionInfo.majorVersion <= 4) {
    std::string windir = plat::GetWindowsDirectory();
    facts.homePath = windir.substr(0, 2) + "\\My Documents";
  } else if (auto profile = plat::GetEnvironmentVariable("USERPROFILE")) {
    // The value has to fit the 260-byte buffer with its NUL.
    if (profile->size() < 260) facts.homePath = *profile;
  }
  return facts;
}

std::string MacAddressText(ErrorPair& err) {
  std::vector<plat::AdapterInfo> adapters;
  if (plat::GetAdaptersInfo(kAdapterBufferSize, &adapters) != 0) {
    err.Fail(ec::kGeneral);
    return {};
  }
  std::string text;
  for (const auto& a : adapters) {
    // Always six bytes, whatever the address length (a record holds eight,
    // zeroed beyond the address).
    uint8_t b[6] = {};
    for (size_t i = 0; i < 6 && i < a.address.size(); ++i) b[i] = a.address[i];
    char line[24];
    std::snprintf(line, sizeof line, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

std::string OsName() {
  // The extended record, so that the product type is filled in.
  plat::OsVersionInfo v;
  v.size = plat::kOsVersionInfoExSize;
  if (!plat::GetVersionEx(&v)) return plat::Utf8ToAnsi("Windows 作業系統偵測錯誤!");
  return plat::Utf8ToAnsi(NameOf(v));
}

}  // namespace fw::host
