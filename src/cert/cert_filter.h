// The certificate filter language and the store search that applies it.
//
// A filter is a list of groups separated by "//" (pieces of 3 bytes or
// fewer dropped); a group is a list of items separated by "," after the
// rewrites of SplitItems; an item with the prefix "S_" tests the subject,
// "I_" the issuer. Groups are alternatives; within a group subject and issuer
// items must both match. Two matching modes: certificate-driven (every C, O,
// OU and CN component of the certificate's name must be listed) and, with
// flag 0x8, filter-driven (every C, O, OU, CN and SN item of the filter must
// be found in the certificate, "%" making O, OU and CN substring tests).
//
// SearchStore is the one search behind CertStore::FindAll and
// PfxStore::FindFirst: it drops authority and self-issued certificates,
// tests the key-usage mask, the names and (flag 0x4) the validity at a
// comparison time, and keeps every accepted certificate, the best one by date
// ((flags & 3) == 2) or the first one.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error_codes.h"
#include "cert/cert_holder.h"
#include "platform/cert/cert_store.h"
#include "platform/core/filetime.h"

namespace fw {

// Bits of the search's flags.
inline constexpr uint32_t kSearchCheckValidity = 0x4;
inline constexpr uint32_t kSearchFilterDriven = 0x8;
inline constexpr uint32_t kSearchBestMask = 0x3;  // (flags & 3) == 2: keep the best only
inline constexpr uint32_t kSearchBestValue = 0x2;
inline constexpr uint32_t kSearchBestEarliestStart = 0x20;
inline constexpr uint32_t kSearchBestLatestEnd = 0x40;
inline constexpr uint32_t kSearchBestEarliestEnd = 0x80;

// Result codes of the search.
inline constexpr int32_t kSearchNotFound = ec::kCertNotFound;
inline constexpr int32_t kSearchExpired = ec::kCertExpired;
inline constexpr int32_t kSearchNotYetValid = ec::kCertNotYetValid;
inline constexpr int32_t kSearchWrongUsage = ec::kCertUsageUnsuitable;

// SplitItems rewrites and splits `text` into items (see above); with a
// prefix, only items starting with it are kept, without it.
void SplitItems(std::vector<Text>* out, const Text& text, const char* prefix = nullptr);
// FilterGroups cuts a filter into its groups.
std::vector<Text> FilterGroups(const Text& filter);
// CertificateItems: the subject's items followed by "SN=<serial>", and the
// issuer's items.
std::vector<Text> SubjectItems(const CertHolder& holder);
std::vector<Text> IssuerItems(const CertHolder& holder);

bool MatchSubject(const std::vector<Text>& filterItems, const std::vector<Text>& certItems);
bool MatchIssuer(const std::vector<Text>& filterItems, const std::vector<Text>& certItems);
bool MatchFilterItems(const std::vector<Text>& filterItems, const std::vector<Text>& certItems);

enum class SearchMode {
  kAll,    // FindAll: every accepted certificate, or the best one by date
  kFirst,  // FindFirst: the first accepted certificate
};

// SearchStore fills `out` with duplicates of the accepted contexts, in
// enumeration order; `compareTime` null means now. `lastCapiError` receives
// the platform's last error as the two searches record it. Returns 0, 5010,
// 5011, 5012 or 5017.
int32_t SearchStore(const plat::CertStoreHandle& store, std::vector<plat::CertContext>* out,
                    const Text& filter, uint32_t flags, int32_t keyUsage,
                    const plat::FileTime* compareTime, SearchMode mode, uint32_t* lastCapiError);

}  // namespace fw
