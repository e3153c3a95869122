# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== the page lists the store, then deletes the certificate it listed"
"$fw" run --echo <<'SCRIPT'
GetIECertCount
GetIECertCommonName 1
DeleteIECert 1
GetIECertCount
SCRIPT
