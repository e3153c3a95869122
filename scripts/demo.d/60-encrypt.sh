# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
result() { sed -n 's/.*"result":"\([^"]*\)".*/\1/p'; }
legacy="-provider legacy -provider default"

echo "== an order encrypted to the broker's certificate (CertEncryptPkcs7), opened by OpenSSL"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/broker.key" -out "$work/broker.crt" \
  -subj "/C=TW/O=Demo Broker/CN=orders.demo-broker.example" -days 365 2>/dev/null
order="BUY 2330 x1000 @ 612.5 account 0012345"
for alg in 0 1 2; do # triple DES, DES, RC4
  b64=$("$fw" call CertEncryptPkcs7 "$order" "$(cat "$work/broker.crt")" $alg 2048 | result)
  printf '%s' "$b64" | openssl base64 -d -A > "$work/order.p7m"
  printf 'iAlgorithm %s: ' $alg
  # shellcheck disable=SC2086
  openssl cms -decrypt -binary -inform DER -in "$work/order.p7m" -recip "$work/broker.crt" \
    -inkey "$work/broker.key" $legacy
  echo
done

echo "== a value only the investor's key opens: OpenSSL encrypts, CertDecryptPkcs7 decrypts"
printf 'one-time code 493027' > "$work/value.txt"
openssl smime -encrypt -binary -des3 -in "$work/value.txt" -outform PEM \
  -out "$work/value.p7m" "$work/cert.pem"
call CertDecryptPkcs7 "$(cat "$work/value.p7m")" 2048

echo "== SymEncrypt / SymDecrypt with a shared triple-DES key, and OpenSSL on the other side"
key=0123456789ABCDEFFEDCBA987654321089ABCDEF01234567
iv=3A915C07E248B61D
sym=$("$fw" call SymEncrypt "$order" $key 0 2048 | result)
echo "SymEncrypt: $sym"
printf 'openssl enc -d: '
printf '%s\n' "$sym" | openssl enc -d -des-ede3-cbc -a -A -K $key -iv $iv
echo
from_openssl=$(printf '%s' "$order" | openssl enc -des-ede3-cbc -a -A -K $key -iv $iv)
echo "openssl enc: $from_openssl"
call SymDecrypt "$from_openssl" $key 0 2048
