# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== an investor's certificate and key, issued by a demo authority with OpenSSL, as a PFX file"
# Issued, not self-signed: searches of the store pass over self-issued
# certificates, as they do over authorities.
openssl req -utf8 -x509 -newkey rsa:2048 -nodes -keyout "$work/ca-key.pem" -out "$work/ca.pem" \
  -subj "/C=TW/O=Demo Securities/CN=Demo Securities CA" -days 3650 \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -utf8 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/investor.csr" \
  -subj "/C=TW/O=Demo Securities/CN=王小明" 2>/dev/null
openssl x509 -req -in "$work/investor.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" \
  -set_serial 0x2026 -days 365 -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/investor.pfx" \
  -passout pass:demo-1234

echo "== the page describes the file, imports it into the personal store, then lists the store"
"$fw" run --echo <<SCRIPT | brief
QueryPfxInfo '$work' investor.pfx wrong-password 0 0   # expected: 5208, the wrong password
QueryPfxInfo '$work' investor.pfx demo-1234 0 0
GetCertSubjectCN
GetCertSerial
GetCertNotAfter
ImportPfxToIE '$work' investor.pfx demo-1234 0 0
GetImportedPfxFileName
GetIECertCount
GetIECertSubject 1
GetIECertFinger 1
SCRIPT
"$fw" store list MY
"$fw" keys list
