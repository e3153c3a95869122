# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
# 20-pfx-import.sh put the investor's certificate and key into the personal
# store. PKCS #7 signing reads the signer certificate with the component's
# own DER reader, which takes version 3 certificates only (a version 1
# certificate, as `openssl x509 -req` makes without extensions, gives 5040),
# so the PFX signer here is issued with its key usage.
result() { sed -n "s/.*\"method\":\"$1\",\"result\":\"\\([^\"]*\\)\".*/\\1/p"; }
order='BUY 2330 x1000 @ 580.00 account 0012345'

echo "== a signing certificate from the demo authority, as a PFX file made by OpenSSL"
openssl req -utf8 -newkey rsa:2048 -nodes -keyout "$work/signer-key.pem" -out "$work/signer.csr" \
  -subj "/C=TW/O=Demo Securities/CN=王小明 (signing)" 2>/dev/null
printf 'keyUsage=critical,digitalSignature,nonRepudiation\n' > "$work/signer.ext"
openssl x509 -req -in "$work/signer.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" \
  -set_serial 0x00A1B2 -days 365 -extfile "$work/signer.ext" -out "$work/signer.pem" 2>/dev/null
openssl pkcs12 -export -in "$work/signer.pem" -inkey "$work/signer-key.pem" \
  -out "$work/signer.pfx" -passout pass:sign-5678

echo "== the PFX file is chosen as signer; the order is signed as PKCS #7, OpenSSL verifies it"
# SelectSignerEx: the file only (0x200), digitalSignature (0x80); SignPkcs7:
# ANSI bytes (0x800) with authenticated attributes (0x2000).
"$fw" run --echo <<SCRIPT | tee "$work/sign7.json" | brief
SelectSignerEx '' '$work' signer.pfx sign-5678 '' 512 128
GetSignerPfxFileName
GetCertSubjectCN
SignPkcs7 '$order' 10240
SCRIPT
result SignPkcs7 < "$work/sign7.json" | openssl base64 -d -A > "$work/order.p7s"
openssl cms -verify -binary -inform DER -in "$work/order.p7s" -CAfile "$work/ca.pem" \
  -purpose any -out "$work/order.signed"
printf 'signed content: %s\n' "$(cat "$work/order.signed")"

echo "== the store certificate is chosen as signer; SignPkcs1 of the same order, checked by OpenSSL"
# SelectSigner: the personal store only (0x100), never the picker (2);
# SignPkcs1: Base64 (0x100) of the ANSI bytes (0x800), SHA-1.
"$fw" run --echo <<SCRIPT | tee "$work/sign1.json" | brief
SelectSigner '' 258 0
SignPkcs1 '$order' 2304
SCRIPT
result SignPkcs1 < "$work/sign1.json" | openssl base64 -d -A > "$work/order.sig"
openssl x509 -in "$work/cert.pem" -pubkey -noout > "$work/investor.pub"
printf '%s' "$order" | openssl dgst -sha1 -verify "$work/investor.pub" -signature "$work/order.sig"
