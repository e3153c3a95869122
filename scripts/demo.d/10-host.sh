# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== one operation through the automation door (as a page's script calls it)"
"$fw" call GetVersion

echo "== a page's session: state carries from call to call on one control"
"$fw" run <<'SCRIPT'
RegWriteHKCUInt 'Software\KOVA\Demo\Port' 443
RegReadHKCU 'Software\KOVA\Demo\Port'
RegWriteHKCUStr 'Software\KOVA\Demo\Broker' '證券'
RegReadHKCU 'Software\KOVA\Demo\Broker'
RegReadHKCU 'NoBackslash'
GetErrorMsg
PresetPasswdLengthRange 10 6
GetPortEx
GetOSName
GetMacAddress
Hash 'A' 1
Hash 'A' 0x11
SCRIPT

echo "== the same through the C exports (a desktop program)"
"$fw" call --door=exports RegReadHKCU 'Software\KOVA\Demo\Broker'
"$fw" call --door=exports SelectSignerINS
