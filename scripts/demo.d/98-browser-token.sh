# A step of scripts/demo.sh (sourced: $here, $fw, $work and FWCAPI_HOME are set).
echo "== the demo page in headless Chromium signs an order with a token's key, after the PIN dialog"
if [ -x /usr/lib/chromium/chromium ] && [ -d "$here/tests/web/node_modules/playwright-core" ]; then
  node "$here/tests/web/demo_token_run.mjs" "$here/build"
else
  echo "   skipped: Chromium or the npm packages of tests/web are missing (run scripts/setup.sh)"
fi
