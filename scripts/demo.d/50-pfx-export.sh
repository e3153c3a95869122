# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
# Uses the investor's certificate that 20-pfx-import.sh put into the store.
echo "== the investor backs up the certificate into a new PFX file, then changes that file's password"
"$fw" store add ROOT "$work/ca.pem" >/dev/null  # the authority is trusted: its certificate joins the backup
"$fw" run --echo <<SCRIPT | brief
# Imported without the exportable flag, the key cannot leave the store.
ExportPfxFromIE 'S_CN=王小明' '$work/backup' backup-5678 8 0   # expected: 5205, not exportable
# Imported again with flag 1 (exportable), it can: folder made, file named by the common name.
ImportPfxToIE '$work' investor.pfx demo-1234 1 0
ExportPfxFromIE 'S_CN=王小明' '$work/backup' backup-5678 0x208 0
GetExportedPfxFilePath
GetExportedPfxFileName
ChangePfxPasswd '$work/backup' 王小明.pfx backup-5678 new-pass-9012 0
SCRIPT
ls -l "$work/backup"
echo "== openssl reads the changed file with the new password: certificates, subjects, one key"
mkdir -p "$work/split"
openssl pkcs12 -in "$work/backup/王小明.pfx" -passin pass:new-pass-9012 -nokeys 2>/dev/null \
  | awk -v d="$work/split" '/BEGIN CERT/{f=d "/" ++n ".pem"} f{print > f} /END CERT/{f=""}'
for c in "$work"/split/*.pem; do openssl x509 -in "$c" -noout -subject -nameopt utf8,sep_comma_plus_space; done
openssl pkcs12 -in "$work/backup/王小明.pfx" -passin pass:new-pass-9012 -nocerts -nodes 2>/dev/null \
  | grep -c 'BEGIN PRIVATE KEY'
echo "== and no longer with the old one"
if openssl pkcs12 -in "$work/backup/王小明.pfx" -passin pass:backup-5678 -noout 2>/dev/null; then
  echo "unexpected: the old password still opens the file"
  exit 1
fi
echo "old password refused"
