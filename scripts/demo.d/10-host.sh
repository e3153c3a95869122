# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== one operation through the automation door (as a page's script calls it)"
call GetVersion

echo "== a page's session: state carries from call to call on one control"
"$fw" run --echo <<'SCRIPT'
RegWriteHKCUInt 'Software\KOVA\Demo\Port' 443
RegReadHKCU 'Software\KOVA\Demo\Port'
RegWriteHKCUStr 'Software\KOVA\Demo\Broker' '證券'
RegReadHKCU 'Software\KOVA\Demo\Broker'
RegReadHKCU 'NoBackslash'      # expected: 5005, a value name needs a key path
GetErrorMsg
PresetPasswdLengthRange 10 6
GetPortEx
GetOSName
GetMacAddress
Hash 'A' 1
Hash 'A' 0x11
SCRIPT

echo "== the same through the C exports (a desktop program)"
call --door=exports RegReadHKCU 'Software\KOVA\Demo\Broker'
expect "5004: SelectSignerINS exists as an export only and does nothing"
call --door=exports SelectSignerINS
