#!/usr/bin/env python3
"""The Windows library under Wine as a page's script uses it: registered
with regsvr32, created from JScript by its ProgID (the 64-bit script host),
each call of a list answered as the Linux build answers it.

  dll_smoke.py DLL PREFIX FWCAPI CALLS
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

WINE64 = "/usr/lib/wine/wine64"


def calls(path):
    out = []
    for line in open(path, encoding="utf-8"):
        words = shlex.split(line, comments=True)
        if words:
            out.append(words)
    return out


def js_value(word):
    try:
        int(word, 0)
        return word
    except ValueError:
        return json.dumps(word)


def main(dll, prefix, fwcapi, calls_path):
    todo = [c for c in calls(calls_path) if c[0] != "SelectSignerINS"]  # an export only
    # A Traditional Chinese system (code page 950), as the customers' is;
    # Wine takes it from the locale. The script host then writes Big5.
    env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="zh_TW.UTF-8", LANG="zh_TW.UTF-8")
    shutil.rmtree(prefix, ignore_errors=True)
    run = lambda *a, t=180: subprocess.run(a, env=env, capture_output=True, timeout=t)
    run("wineboot", "-i", t=300)
    drive = os.path.join(prefix, "drive_c")
    shutil.copy(dll, os.path.join(drive, "FenwickATLv2.dll"))
    r = run(WINE64, "C:\\windows\\system32\\regsvr32.exe", "/s", "C:\\FenwickATLv2.dll")
    if r.returncode != 0:
        print("dll_smoke: regsvr32 failed", r.returncode)
        return 1
    lines = ['var c = new ActiveXObject("FenwickATLv2.FWCapi2");']
    for words in todo:
        args = ", ".join(js_value(w) for w in words[1:])
        lines.append(f'WScript.Echo("{words[0]}\\t" + c.{words[0]}({args}) + "\\t" + '
                     'c.GetErrorCode());')
    with open(os.path.join(drive, "smoke.js"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    r = run(WINE64, "C:\\windows\\system32\\cscript.exe", "//nologo", "C:\\smoke.js")
    windows = r.stdout.decode("cp950", "replace").replace("\r", "").splitlines()

    with tempfile.TemporaryDirectory() as home:
        script = os.path.join(home, "calls.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write("\n".join(shlex.join(c) for c in todo) + "\n")
        lr = subprocess.run([fwcapi, "run", script], capture_output=True, text=True,
                            env=dict(os.environ, FWCAPI_HOME=home, FWCAPI_DIALOGS="none"))
    linux = []
    for line in lr.stdout.splitlines():
        j = json.loads(line)
        linux.append(f"{j['method']}\t{j['result']}\t{j['errorCode']}")

    status = 0
    for i, want in enumerate(linux):
        got = windows[i] if i < len(windows) else "(no answer)"
        same = got == want
        print(("same  " if same else "DIFFER") + "  " + want.replace("\t", "  ") +
              ("" if same else "   windows: " + got.replace("\t", "  ")))
        status |= 0 if same else 1
    if len(windows) != len(linux):
        print("dll_smoke: the script host answered", len(windows), "of", len(linux), "calls")
        print(r.stderr.decode("utf-8", "replace")[-2000:])
        status = 1
    print("dll_smoke:", "passed" if status == 0 else "FAILED", f"({len(linux)} calls)")
    return status


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
