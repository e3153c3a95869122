# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== the control created as a browser creates it: ProgID -> CLSID -> library -> IDispatch"
"$fw" register
call --door=progid GetVersion
echo "   a page whose origin is not on the allow-list is refused:"
expect "5906: the allow-list does not name https://evil.example"
call --door=progid --origin=https://evil.example GetIECertCount
"$fw" reg set HKLM 'Software\KOVA\FenwickATLv2\AllowedOrigins' https://trade.example.com --sz ""
call --door=progid --origin=https://trade.example.com GetIECertCount
"$fw" unregister
