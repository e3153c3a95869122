# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
# The investor's key on a token: a SoftHSM2 token in a folder of its own,
# the key and a certificate from the demo authority written onto it with
# OpenSC's pkcs11-tool. The component reaches it through p11-kit's proxy,
# lists its certificate in the personal store, asks for the PIN with its
# dialog (answered from a file here) and lets the token sign.
echo "== a token holds the investor's key; the order is signed on the token after the PIN"
mkdir -p "$work/hsm/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$work/hsm/tokens" > "$work/hsm/softhsm2.conf"
export SOFTHSM2_CONF="$work/hsm/softhsm2.conf"
softhsm2-util --init-token --free --label "Demo Token" --pin 2468 --so-pin 13572468 >/dev/null
openssl req -utf8 -newkey rsa:2048 -nodes -keyout "$work/token-key.pem" -out "$work/token.csr" \
  -subj "/C=TW/O=Demo Securities/CN=王小明 (token)" 2>/dev/null
openssl x509 -req -in "$work/token.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" \
  -set_serial 0x00C3D4 -days 365 -extfile "$work/signer.ext" -outform DER \
  -out "$work/token.der" 2>/dev/null
for object in "token-key.pem privkey" "token.der cert"; do
  set -- $object
  pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --login --pin 2468 \
    --write-object "$work/$1" --type "$2" --id 01 --label investor >/dev/null 2>&1
done
cat > "$work/token-pin.txt" <<ANSWERS
dialog card-pin
expect-text 301 Demo Token
type 303 2468
ok
ANSWERS
# SelectSigner: the store only, filter-driven (0x108), the token's certificate
# by its common name; SignPkcs7 of the ANSI bytes (0x800).
FWCAPI_PKCS11_MODULE=p11-kit-proxy.so FWCAPI_DIALOGS="script:$work/token-pin.txt" \
  "$fw" run --echo <<SCRIPT | tee "$work/token-sign.json" | brief
SelectSigner '//S_CN=%(token)//' 264 0
GetCertSubjectCN
SignPkcs7 '$order' 2048
SCRIPT
result SignPkcs7 < "$work/token-sign.json" | openssl base64 -d -A > "$work/token-order.p7s"
openssl cms -verify -binary -inform DER -in "$work/token-order.p7s" -CAfile "$work/ca.pem" \
  -purpose any -out "$work/token-order.signed"
printf 'signed on the token: %s\n' "$(cat "$work/token-order.signed")"
unset SOFTHSM2_CONF
