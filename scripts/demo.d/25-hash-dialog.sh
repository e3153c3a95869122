# A step of scripts/demo.sh (sourced: $fw, $work and FWCAPI_HOME are set).
echo "== a file chosen in the open-file dialog (answered from a script) is hashed"
printf 'dialog open\nchoose %s\n' "$work/cert.pem" > "$work/answers.txt"
FWCAPI_DIALOGS="script:$work/answers.txt" call HashFile "" 3
sha256sum "$work/cert.pem"
