// The card provider's key storage "pkcs11": key containers on the tokens of
// a PKCS #11 module, which this process loads itself.
//
// The module is the file the environment variable FWCAPI_PKCS11_MODULE
// names, else the REG_SZ value "Module" of
// HKEY_LOCAL_MACHINE\Software\KOVA\FenwickATLv2\Pkcs11, else
// "p11-kit-proxy.so" (which gathers every module the system registers).
// It is loaded and initialised on first use and stays for the process.
//
// A token is known by its serial number (slot numbers differ between a
// module and a proxy that serves it). A key container is one key on one
// token: its name is "pkcs11:" + serial + ":" + the key's CKA_ID in
// upper-case hexadecimal. A container that enrolment creates under a name
// of its own (a GUID) keeps that name: its key's CKA_ID is the name's bytes,
// so the name finds the key again on whichever present token holds it.
//
// Every call returns 0 or the platform's error: the smart-card codes
// (SCARD_E_NO_SERVICE when the module cannot be loaded or initialised,
// SCARD_E_NO_SMARTCARD when the token is not present, SCARD_W_REMOVED_CARD
// when it went away during the work, SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED,
// SCARD_W_CANCELLED_BY_USER, SCARD_W_CARD_NOT_AUTHENTICATED,
// SCARD_E_READER_UNAVAILABLE for a failing device) or the provider codes
// (NTE_BAD_KEYSET, NTE_EXISTS, NTE_NO_KEY, NTE_FAIL...). None sets the last
// error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypt/crypt_internal.h"
#include "platform/crypt/pkcs11.h"

namespace fw::plat::pkcs11 {

inline constexpr const char* kStorage = "pkcs11";

uint32_t ContainerExists(const std::string& name, bool* exists);
// CreateContainer reserves `name` on the first present token that can make
// RSA keys (a token name: on that token); the key comes with GenerateKey.
uint32_t CreateContainer(const std::string& name);
// DeleteContainer destroys the container's key pair and certificate on the
// token (asking for the PIN when the token wants one).
uint32_t DeleteContainer(const std::string& name);
// PublicKey is the container's RSA public key: from the token's public key
// object, else from its certificate, else (logged in) from the private key.
uint32_t PublicKey(const std::string& name, crypt_internal::SharedPkey* out);
// GenerateKey makes a key pair of `bits` on the container's token with
// C_GenerateKeyPair, replacing the container's earlier one; its private
// part is sensitive and never extractable. `signOnly` leaves out decryption.
uint32_t GenerateKey(const std::string& name, uint32_t bits, bool signOnly,
                     crypt_internal::SharedPkey* pub);
// Sign makes a CKM_RSA_PKCS signature over `input` (a DigestInfo, or a bare
// value) with the container's private key; `*signature` is big-endian.
uint32_t Sign(const std::string& name, const std::vector<uint8_t>& input,
              std::vector<uint8_t>* signature);
// PutCertificate stores a certificate beside the container's key (same
// CKA_ID), replacing one that is there; GetCertificate reads it.
uint32_t PutCertificate(const std::string& name, const std::vector<uint8_t>& der);
uint32_t GetCertificate(const std::string& name, bool* found, std::vector<uint8_t>* der);

// A certificate of a present token with a key of that token.
struct TokenCertificate {
  std::vector<uint8_t> der;
  std::string container;
  uint32_t keySpec = 0;
};
// ListCertificates lists the certificates of every present token that
// belong to one of its keys. A module that cannot be loaded lists nothing
// (and answers its error).
uint32_t ListCertificates(std::vector<TokenCertificate>* out);

}  // namespace fw::plat::pkcs11
