# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== the same PFX imported again: the replaced copy's key container goes with it"
"$fw" run --echo <<SCRIPT
ImportPfxToIE '$work' investor.pfx demo-1234 0 0
SCRIPT
"$fw" keys list
echo "== a lost protection key is reported, never replaced (docs/storage.md)"
mv "$FWCAPI_HOME/protection.key" "$work/protection.key.saved"
# A password on the command line is visible to other users; the demo reads it from a file.
printf 'demo-1234\n' > "$work/investor.pass"
expect "the import fails and names the missing protection key as its cause"
"$fw" pfx import "$work/investor.pfx" --password-file "$work/investor.pass" || true
test ! -e "$FWCAPI_HOME/protection.key" && echo "no new key was made"
mv "$work/protection.key.saved" "$FWCAPI_HOME/protection.key"
echo "== a read-only data root still reads"
FWCAPI_STORAGE_READONLY=1 "$fw" store list MY
