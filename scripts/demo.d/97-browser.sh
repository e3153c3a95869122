# A step of scripts/demo.sh (sourced: $here, $fw, $work and FWCAPI_HOME are set).
echo "== the demo page in headless Chromium: extension -> native host -> control; an order and a basket of three (one confirmation), each checked by OpenSSL"
if [ -x /usr/lib/chromium/chromium ] && [ -d "$here/tests/web/node_modules/playwright-core" ]; then
  node "$here/tests/web/demo_run.mjs" "$here/build"
else
  echo "   skipped: Chromium or the npm packages of tests/web are missing (run scripts/setup.sh)"
fi
