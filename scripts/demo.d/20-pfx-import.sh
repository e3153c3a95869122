# Part of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== an investor's certificate and key, made by OpenSSL as a PFX file"
openssl req -utf8 -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj "/C=TW/O=Demo Securities/CN=王小明" -days 365 2>/dev/null
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -out "$work/investor.pfx" \
  -passout pass:demo-1234

echo "== the page describes the file, imports it into the personal store, then lists the store"
"$fw" run <<SCRIPT
QueryPfxInfo '$work' investor.pfx wrong-password 0 0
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
