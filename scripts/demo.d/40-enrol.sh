# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== enrolment: the page makes a key and a request, an OpenSSL authority issues the certificate"
enrol="$work/enrol"
mkdir -p "$enrol"
# One JSON line per call; the request is the result of the first.
"$fw" run > "$enrol/calls.json" <<SCRIPT
SetProviderName 'Microsoft Enhanced RSA and AES Cryptographic Provider'
CreatePKCS10 陳大文 2048 1
SCRIPT
brief < "$enrol/calls.json"
python3 - "$enrol" <<'PY'
import base64, json, sys
d = sys.argv[1]
calls = [json.loads(l) for l in open(d + "/calls.json")]
req = calls[-1]
assert req["errorCode"] == 0, req
open(d + "/req.der", "wb").write(base64.b64decode(req["result"]))
PY
openssl req -inform DER -in "$enrol/req.der" -verify -noout -subject -nameopt utf8

# A root and an issuing authority, as a certification authority runs them;
# the issuing one ends well before its root, whatever second each is made in.
openssl req -utf8 -x509 -newkey rsa:2048 -nodes -keyout "$enrol/root.key" -out "$enrol/root.pem" \
  -subj "/C=TW/O=Demo Securities/CN=Demo Enrolment Root" -days 3650 \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -utf8 -newkey rsa:2048 -nodes -keyout "$enrol/issuing.key" -out "$enrol/issuing.csr" \
  -subj "/C=TW/O=Demo Securities/CN=Demo Enrolment Issuing CA" 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > "$enrol/ca.ext"
openssl x509 -req -in "$enrol/issuing.csr" -CA "$enrol/root.pem" -CAkey "$enrol/root.key" \
  -set_serial 2 -days 3000 -extfile "$enrol/ca.ext" -out "$enrol/issuing.pem" 2>/dev/null
printf 'keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n' > "$enrol/user.ext"
openssl x509 -req -inform DER -in "$enrol/req.der" -CA "$enrol/issuing.pem" \
  -CAkey "$enrol/issuing.key" -set_serial 0x4001 -days 365 -extfile "$enrol/user.ext" \
  -out "$enrol/user.pem" 2>/dev/null
openssl crl2pkcs7 -nocrl -certfile "$enrol/root.pem" -certfile "$enrol/issuing.pem" \
  -certfile "$enrol/user.pem" -outform DER | base64 -w0 > "$enrol/reply.b64"

echo "== the page installs the reply; the user is asked about the new root (answered yes here)"
printf 'dialog root-confirm\nexpect-text 301 C=TW, O=Demo Securities, CN=Demo Enrolment Root\nclick 1\n' \
  > "$enrol/answers.txt"
FWCAPI_DIALOGS="script:$enrol/answers.txt" call AcceptPKCS7 "$(cat "$enrol/reply.b64")"
"$fw" store list MY
"$fw" store list ROOT
"$fw" store list CA
"$fw" reg get HKCU 'Software\KOVA\FenwickATL'

echo "== the certificate's key works: it leaves in a PFX backup that OpenSSL checks against the certificate"
call ExportPfxFromIE 'S_CN=陳大文' "$enrol/backup" enrol-5678 0 0
openssl pkcs12 -in "$enrol/backup/陳大文.pfx" -passin pass:enrol-5678 -nocerts -nodes 2>/dev/null \
  | openssl pkey -pubout > "$enrol/key-pub.pem"
openssl x509 -in "$enrol/user.pem" -pubkey -noout > "$enrol/cert-pub.pem"
cmp "$enrol/key-pub.pem" "$enrol/cert-pub.pem" && echo "the key in the store is the certificate's"

# With the signing operations built, the page signs with it and OpenSSL verifies.
"$fw" run > "$enrol/sign.json" <<SCRIPT
SelectSigner 'S_CN=陳大文' 0x100 0
SignPkcs7 'buy 1000 shares of 2330' 0
SCRIPT
if python3 - "$enrol" <<'PY'
import base64, json, sys
d = sys.argv[1]
calls = [json.loads(l) for l in open(d + "/sign.json")]
ok = all(c["errorCode"] == 0 for c in calls)
if ok:
    open(d + "/sig.der", "wb").write(base64.b64decode(calls[-1]["result"]))
sys.exit(0 if ok else 1)
PY
then
  cat "$enrol/root.pem" "$enrol/issuing.pem" > "$enrol/trusted.pem"
  openssl cms -verify -inform DER -in "$enrol/sig.der" -CAfile "$enrol/trusted.pem" -out /dev/null
else
  echo "(signing is not built in this tree yet: $(cut -c1-120 "$enrol/sign.json" | tail -1))"
fi
