# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== the control created as a browser creates it: ProgID -> CLSID -> library -> IDispatch"
"$fw" register
"$fw" call --door=progid GetVersion
echo "   a page whose origin is not on the allow-list is refused:"
"$fw" call --door=progid --origin=https://evil.example GetIECertCount
"$fw" reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz ""
"$fw" call --door=progid --origin=https://trade.example.com GetIECertCount
"$fw" unregister
