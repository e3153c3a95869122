# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
# 30-sign.sh made signer.pfx. Its key is imported user-protected (flags 3)
# into a data root of its own, so that the other steps' store stays as it is.
echo "== a user-protected key asks its owner before each use: refused (1223), then allowed"
cat > "$work/key-use.txt" <<ANSWERS
dialog key-use
expect-text 301 簽章(Sign)
cancel

dialog key-use
ok
ANSWERS
FWCAPI_HOME="$work/key-use-data" FWCAPI_DIALOGS="script:$work/key-use.txt" "$fw" run --echo <<SCRIPT | brief
ImportPfxToIE '$work' signer.pfx sign-5678 3 0
SelectSigner '' 258 0
SignPkcs1 'BUY 2330 x1000' 2304   # expected: refused (1223), the owner said no
SignPkcs1 'BUY 2330 x1000' 2304   # the owner allowed it
SCRIPT
