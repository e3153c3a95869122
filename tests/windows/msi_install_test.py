#!/usr/bin/env python3
"""Installs the MSI under Wine in a fresh prefix, checks what it put where,
and checks that removing it leaves no file and no key of ours.

Usage: msi_install_test.py MSI PREFIX [--control]

With --control the package holds the real library and host: the ProgID
then creates the control from a JScript script, and the host answers framed
requests when started as a browser starts it (through cmd /c, with the
caller's origin), refusing an origin off the machine allow-list (5906).
Without it the package holds stand-in files, and only the installation's
shape and its clean removal are checked.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PF = r"C:\Program Files\KOVA\FenwickATLv2"
PF32 = r"C:\Program Files (x86)\KOVA\FenwickATLv2"
CLSID = "{3B1D7E52-0C94-4F21-9A6E-71D5C08B2E44}"
HOST = "com.kova.fenwickatlv2"
OUR_NAMES = ("FenwickATLv2", CLSID, "{6E0F2A91-5D3B-4C88-B047-2A9F63E1D705}",
             "{9C4B81F3-27AE-4D06-8E5C-B3E0471A9C62}", HOST, "KOVA")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def wine(env, *args, timeout=120, stdin=None, loader="wine"):
    return subprocess.run(["timeout", "-k", "5", str(timeout), loader, *args], env=env,
                          input=stdin, capture_output=True)


# "wine" starts the 32-bit registry tools, which see the 32-bit view only;
# the 64-bit loader's regedit exports both views.
WINE64 = shutil.which("wine64") or "/usr/lib/wine/wine64"


def export(env, folder, name):
    path = os.path.join(folder, name)
    r = wine(env, "regedit", "/e", "Z:" + path.replace("/", "\\"), timeout=120, loader=WINE64)
    check(r.returncode == 0, "regedit /e " + name)
    with open(path, "rb") as f:
        text = f.read().decode("utf-16")
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("["):
            current = line
            sections[current] = set()
        elif current is not None and line.strip():
            sections[current].add(line)
    return sections


def changed(before, after):
    """Sections added, removed or changed, except the empty folders that the
    installer service leaves for its own records (below ...\\Installer) and
    the machine's device state below System, which Wine rewrites as displays
    come and go (the package writes nothing there)."""
    out = []
    for key in sorted(set(before) | set(after)):
        if key.startswith("[HKEY_LOCAL_MACHINE\\System\\"):
            continue
        if "\\Installer" in key and key not in before and not after[key]:
            continue
        if before.get(key) != after.get(key):
            out.append(key)
    return out


def drive_c(prefix, windows_path):
    rel = windows_path[3:].replace("\\", "/")
    return os.path.join(prefix, "drive_c", rel)


def frame(text):
    body = text.encode()
    return struct.pack("<I", len(body)) + body


def unframe(data):
    out, pos = [], 0
    while pos + 4 <= len(data):
        (n,) = struct.unpack_from("<I", data, pos)
        out.append(data[pos + 4:pos + 4 + n].decode())
        pos += 4 + n
    check(pos == len(data), "whole frames on the host's standard output")
    return out


def host_session(env, origin, requests):
    """Starts the host as Chrome does on Windows: cmd /c with the manifest's
    program, the caller's origin and the parent window, frames on the pipes."""
    exe = PF + "\\fwcapi-nmhost.exe"
    data = b"".join(frame(r) for r in requests)
    r = wine(env, "cmd", "/c", exe, origin, "--parent-window=0", timeout=120, stdin=data)
    return unframe(r.stdout)


def control_checks(env, work):
    script = os.path.join(work, "create.js")
    with open(script, "w") as f:
        f.write('var c = new ActiveXObject("FenwickATLv2.FWCapi2");\n'
                'WScript.Echo("version=" + c.GetVersion());\n')
    # Both script hosts: the 32-bit one creates the x86 library through the
    # 32-bit registry view, the 64-bit one the x64 library.
    for loader in ("wine", WINE64):
        r = wine(env, "cscript", "//nologo", "Z:" + script.replace("/", "\\"), timeout=120,
                 loader=loader)
        out = r.stdout.decode(errors="replace")
        check(r.returncode == 0 and "version=" in out,
              "the ProgID creates the control (%s): %s" % (loader, out))

    ext = "chrome-extension://ielofpnmkdcocbneekjoefhlplnagjkf/"
    site = "https://trade.example.com"
    allow = r"HKLM\Software\KOVA\FenwickATLv2\AllowedOrigins"
    # The 64-bit reg: the host reads the machine's 64-bit view.
    r = wine(env, "reg", "add", allow, "/v", site, "/t", "REG_SZ", "/d", "", "/f", loader=WINE64)
    check(r.returncode == 0, "reg add an allowed origin")
    # Lengths whose bytes are a line feed, a carriage return and the old
    # end-of-file mark: a translating channel would break the framing.
    pad = lambda s, n: s + " " * (n - len(s))
    replies = host_session(env, ext, [
        pad('{"type":"open","origin":"%s"}' % site, 0x0D0A),
        pad('{"id":1,"method":"GetVersion"}', 0x0A1A),
        pad('{"id":2}', 0x1A), pad('{"id":3}', 0x0A), pad('{"id":4}', 0x0D),
    ])
    check(len(replies) == 5 and '"ok":true' in replies[0], "the host opens the control: %r" % replies)
    check(all(r.startswith('{"id":%d,' % i) for i, r in enumerate(replies[1:], 1)),
          "every framed request answered in step: %r" % replies)
    # The reply carries the result and the error pair the call left.
    check(replies[1].startswith('{"id":1,"result":"4.2.2.69","errorCode":0,"capiErrorCode":0,'),
          "GetVersion answers with its error pair: %r" % replies[1])
    other = host_session(env, ext, ['{"type":"open","origin":"https://evil.example"}',
                                    '{"id":1,"method":"GetVersion"}'])
    check(len(other) == 1 and '"errorCode":5906' in other[0],
          "an origin off the allow-list gets 5906: %r" % other)
    copied_host_checks(env, work)
    # An administrator's origins are theirs, and stay when the package goes;
    # the test takes its own back so that the removal can be checked whole.
    r = wine(env, "reg", "delete", allow, "/v", site, "/f", loader=WINE64)
    check(r.returncode == 0, "reg delete the allowed origin")


def copied_host_checks(env, work):
    """A host folder copied without the installer registers itself for the
    user: --install-host writes the manifests beside the program and points
    the three browsers' keys below HKEY_CURRENT_USER at them;
    --uninstall-host takes the keys away again."""
    folder = os.path.join(work, "copied-host")
    os.makedirs(folder)
    shutil.copy(drive_c(env["WINEPREFIX"], PF + "\\fwcapi-nmhost.exe"), folder)
    exe = "Z:" + os.path.join(folder, "fwcapi-nmhost.exe").replace("/", "\\")
    r = wine(env, exe, "--install-host", loader=WINE64)
    check(r.returncode == 0, "--install-host: %s" % r.stderr.decode(errors="replace")[-500:])
    for kind in ("chromium", "firefox"):
        manifest = os.path.join(folder, HOST + "." + kind + ".json")
        text = open(manifest).read() if os.path.isfile(manifest) else ""
        check('"path": "fwcapi-nmhost.exe"' in text, "the %s manifest beside the copy: %r" % (kind, text))
    keys = export(env, work, "copied.reg")
    for browser in ("Google\\Chrome", "Microsoft\\Edge", "Mozilla"):
        kind = "firefox" if browser == "Mozilla" else "chromium"
        # regedit exports the user's keys below HKEY_USERS\<the user's SID>.
        tail = "\\Software\\%s\\NativeMessagingHosts\\%s]" % (browser, HOST)
        found = [k for k in keys if k.startswith("[HKEY_USERS\\S-") and k.endswith(tail)]
        want = ("Z:" + os.path.join(folder, HOST + "." + kind + ".json")).replace("/", "\\").lower()
        got = " ".join(keys[found[0]]).replace("\\\\", "\\").lower() if found else ""
        check(want in got, "the user's %s key names the copy's manifest (has %r)" % (browser, got))
    r = wine(env, exe, "--uninstall-host", loader=WINE64)
    check(r.returncode == 0, "--uninstall-host")
    keys = export(env, work, "uncopied.reg")
    left = [k for k in keys if k.startswith("[HKEY_USERS\\S-") and HOST in k]
    check(not left, "--uninstall-host leaves no key: %s" % left)


def warm_script_hosts(env, work):
    """Wine's script hosts register their own type libraries on first use;
    running one before the first export keeps those out of the comparison."""
    script = os.path.join(work, "warm.js")
    with open(script, "w") as f:
        f.write('WScript.Echo("warm");\n')
    for loader in ("wine", WINE64):
        wine(env, "cscript", "//nologo", "Z:" + script.replace("/", "\\"), timeout=120, loader=loader)


def main():
    msi, prefix = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with_control = "--control" in sys.argv[3:]
    shutil.rmtree(prefix, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run(["timeout", "300", "wineboot", "-i"], env=env, capture_output=True)
    work = tempfile.mkdtemp(prefix="msi-test-")
    try:
        if with_control:
            warm_script_hosts(env, work)
        before = export(env, work, "before.reg")
        r = wine(env, "msiexec", "/i", "Z:" + msi.replace("/", "\\"), "/qn", timeout=300)
        check(r.returncode == 0, "msiexec /i (%d)" % r.returncode)
        for path in (PF + "\\FenwickATLv2.dll", PF + "\\fwcapi-nmhost.exe",
                     PF + "\\" + HOST + ".chromium.json", PF + "\\" + HOST + ".firefox.json",
                     PF32 + "\\FenwickATLv2.dll"):
            check(os.path.isfile(drive_c(prefix, path)), "installed " + path)
        installed = export(env, work, "installed.reg")
        classes = "[HKEY_LOCAL_MACHINE\\Software\\Classes\\"
        dll = '@="%s"' % (PF + "\\FenwickATLv2.dll").replace("\\", "\\\\")
        dll32 = '@="%s"' % (PF32 + "\\FenwickATLv2.dll").replace("\\", "\\\\")
        expect = {
            classes + "CLSID\\" + CLSID + "\\InprocServer32]": dll,
            classes + "Wow6432Node\\CLSID\\" + CLSID + "\\InprocServer32]": dll32,
            classes + "FenwickATLv2.FWCapi2]": '@="FenwickATLv2 安控元件組 CAPI 版 4.2 Class"',
            classes + "FenwickATLv2.FWCapi2\\CLSID]": '@="%s"' % CLSID,
        }
        for browser in ("Google\\Chrome", "Microsoft\\Edge", "Mozilla"):
            kind = "firefox" if browser == "Mozilla" else "chromium"
            expect["[HKEY_LOCAL_MACHINE\\Software\\%s\\NativeMessagingHosts\\%s]" % (browser, HOST)] = \
                '@="%s"' % (PF + "\\" + HOST + "." + kind + ".json").replace("\\", "\\\\")
        for key, line in expect.items():
            check(line in installed.get(key, set()), "%s holds %s (has %r)" % (key, line, installed.get(key)))
        check("[HKEY_LOCAL_MACHINE\\Software\\KOVA\\FenwickATLv2\\AllowedOrigins]" in installed,
              "the machine allow-list key")
        for key in (classes + "CLSID\\" + CLSID + "\\Control]",
                    classes + "CLSID\\" + CLSID + "\\Programmable]"):
            check(key in installed, "the empty key " + key)
        if with_control:
            control_checks(env, work)
        else:
            print("msi_install_test: stand-in payload: the control and the host are not run "
                  "(fwcapi-nmhost.exe and the x86 library are not built yet)")
        r = wine(env, "msiexec", "/x", "Z:" + msi.replace("/", "\\"), "/qn", timeout=300)
        check(r.returncode == 0, "msiexec /x (%d)" % r.returncode)
        after = export(env, work, "after.reg")
        left = changed(before, after)
        check(not left, "keys changed by install and uninstall: %s" % left)
        ours = [k for k in after if any(n.lower() in k.lower() for n in OUR_NAMES)]
        check(not ours, "keys of ours left: %s" % ours)
        # The prefix is fresh: nothing may stay in the maker's folders. (Wine's
        # installer leaves the maker's folder itself, empty, where it removes
        # the product's folder below it.)
        for folder in (PF, PF32):
            kova = os.path.dirname(drive_c(prefix, folder))
            check(not os.path.exists(kova) or not os.listdir(kova),
                  "left behind in %s: %s" % (kova, os.listdir(kova)))
    finally:
        subprocess.run(["timeout", "60", "wineserver", "-k"], env=env, capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    print("msi_install_test: %s" % ("FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
