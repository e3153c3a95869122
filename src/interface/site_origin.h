// The site a control serves, and which sites may use it.
//
// A browser-style host tells the control the page it serves before script
// calls it: through IFWSiteOrigin::SetSiteOrigin, or by giving it a client
// site (IOleObject::SetClientSite, IQuickActivate). A control that serves a
// site answers only the version and error readers unless the site's origin is
// on the machine's allow-list:
//
//   HKEY_LOCAL_MACHINE\Software\KOVA\FenwickATLv2\AllowedOrigins
//     one value per origin, named "scheme://host[:port]" (REG_SZ, data unused)
//
// Origins are compared exactly after normalisation (scheme and host in lower
// case, the scheme's default port left out); there are no wildcards, and a
// value that is not a plain http or https origin allows nothing. A host that
// says nothing about a site (a desktop program, the command-line tool) is not
// restricted.
#pragma once

#include <string>
#include <string_view>

#include "platform/ole/com.h"
#include "platform/ole/oleaut.h"

namespace fw {

// {313943E3-5823-4607-8275-52FA3D62ABF5}
inline constexpr plat::Iid kIidFWSiteOrigin = {
    0x313943E3, 0x5823, 0x4607, {0x82, 0x75, 0x52, 0xFA, 0x3D, 0x62, 0xAB, 0xF5}};

class IFWSiteOrigin : public plat::IUnknown {
 public:
  // SetSiteOrigin names the page the control serves: its URL or its origin.
  // From then on the control is restricted to that site (a later call names
  // another page; nothing lifts the restriction). A text without an http or
  // https origin gives E_INVALIDARG and leaves the control serving a site
  // that no allow-list entry matches.
  virtual HRESULT FW_STDCALL SetSiteOrigin(BSTR origin) = 0;
  // GetSiteOrigin gives the normalised origin served ("" for one that has
  // none); S_FALSE with "" when the host named no site.
  virtual HRESULT FW_STDCALL GetSiteOrigin(BSTR* origin) = 0;

 protected:
  ~IFWSiteOrigin() = default;
};

inline constexpr const char* kAllowedOriginsKey = "Software\\KOVA\\FenwickATLv2\\AllowedOrigins";

// OriginOfUrl gives the normalised origin "scheme://host[:port]" of an
// absolute http or https URL (path, query and fragment ignored), or "" when
// it has none.
std::string OriginOfUrl(std::string_view url);
// NormaliseOriginEntry is OriginOfUrl for an allow-list entry, which must be
// a bare origin (nothing after the authority but an optional "/").
std::string NormaliseOriginEntry(std::string_view entry);
// IsOriginAllowed reads the allow-list; an empty origin is never allowed,
// and a missing or unreadable list allows nothing.
bool IsOriginAllowed(const std::string& origin);

}  // namespace fw
