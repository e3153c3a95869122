#!/usr/bin/env python3
"""The Windows library under Wine as its callers use it, compared with the
Linux build:

- a page's script: registered with regsvr32, created from JScript by its
  ProgID (the 64-bit script host), each call of the list answered as the
  Linux build's automation door answers it;
- a desktop program (EXPORTS, tests/windows/exports_smoke.cpp): the same
  calls through the C exports, answered as the Linux build's exports door
  answers them;
- for the calls after "@signer-in-store", both with a signer in the
  personal store (STORE_FIXTURE, tests/windows/store_fixture.cpp, puts it
  into the prefix's; the Linux build imports its PFX);
- the calls that reach a function Wine lacks, each in a script host of its
  own under a time limit: Wine's log must name the function and the outcome
  must be the one the list records.

  dll_smoke.py [--x86] DLL PREFIX FWCAPI CALLS EXPORTS STORE_FIXTURE

With --x86 the library, the programs and the script host are the 32-bit
ones (the x86 library as a 32-bit host loads it); the calls Wine lacks a
function for are the x64 run's to show, and are left out.

The list (fwcapi run syntax, one call a line):
  CALL                     compared with Linux
  @envelope CALL           a new session key each time: both error codes
                           equal, and each side's message, opened by openssl
                           with the fixture's key, is the call's text
  @batch FLAGS TEXT...     SignPkcs7Batch of the texts: from the page script
                           a script array in, the system's array out (which
                           Wine's script engines cannot read: then the codes
                           are compared); from the C program the list export
  @signer-in-store         the calls after it run with the signer in the store
  @wine FUNCTION OUTCOME CALL
                           not compared: OUTCOME is "abort" (Wine ends the
                           process) or CODE[/CAPI], the error code (and the
                           platform code) the call answers under Wine
Words may hold {cert} (the fixture certificate in Base64), {envelope} (a
message enveloped to it by openssl) and {dir} (a folder holding the fixture
PFX fixture.pfx, the signer's signer.pfx, both with the password
"fixture", and hashme.txt; each side's own path, with its separator at the
end). The calls Wine lacks a function for run last, with the signer in the
store.
"""

import base64
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

WINE64 = "/usr/lib/wine/wine64"
# The loader of the run: the 64-bit one, or with --x86 the 32-bit one, whose
# programs see C:\windows\system32 as the 32-bit system folder.
LOADER = WINE64
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "platform", "win_fixtures.h")
CALL_SECONDS = 60  # one script host or program
WIN_DIR = "C:\\smoke\\"
# What a page script shows for an array of strings Wine's JScript cannot
# read ("VBArray expected", 5013).
UNREADABLE = "(an array the script engine cannot read)"
VBARRAY_EXPECTED = 5013


def fixture_bytes(name):
    text = open(FIXTURES, encoding="utf-8").read()
    body = re.search(r"\b" + name + r"\[\] = \{(.*?)\};", text, re.S).group(1)
    return bytes(int(b, 16) for b in re.findall(r"0x([0-9a-fA-F]{2})", body))


class Fixtures:
    """The fixture's certificate, PFX and key on disk, and an envelope to it."""

    def __init__(self, folder):
        self.folder = folder
        self.cert = fixture_bytes("kCert")
        self.pfx = os.path.join(folder, "fixture.pfx")
        with open(self.pfx, "wb") as f:
            f.write(fixture_bytes("kPfx"))
        with open(os.path.join(folder, "hashme.txt"), "wb") as f:
            f.write(b"abc")
        self.cert_pem = os.path.join(folder, "cert.pem")
        self.key_pem = os.path.join(folder, "key.pem")
        openssl("x509", "-inform", "DER", "-out", self.cert_pem, input=self.cert)
        openssl("pkcs12", "-legacy", "-in", self.pfx, "-nocerts", "-nodes", "-passin", "pass:fixture",
                "-out", self.key_pem)
        envelope = openssl("cms", "-encrypt", "-binary", "-des3", "-outform", "DER",
                           self.cert_pem, input="BUY 2330 x1000".encode("utf-16-le"))
        # A signer issued by the fixture (an authority or a self-issued
        # certificate is never one): its certificate, its key as a
        # PRIVATEKEYBLOB for the Windows store and a PFX for the Linux one.
        leaf_key = os.path.join(folder, "signer.key")
        leaf_pem = os.path.join(folder, "signer.pem")
        ext = os.path.join(folder, "signer.ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n")
        request = openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                          "/C=TW/O=Fenwick Test/CN=Smoke Signer", "-keyout", leaf_key)
        openssl("x509", "-req", "-CA", self.cert_pem, "-CAkey", self.key_pem, "-days", "3650",
                "-set_serial", "0x5A17", "-extfile", ext, "-out", leaf_pem, input=request)
        openssl("x509", "-in", leaf_pem, "-outform", "DER", "-out",
                os.path.join(folder, "signer.der"))
        openssl("rsa", "-in", leaf_key, "-outform", "MSBLOB", "-out",
                os.path.join(folder, "signer.blob"))
        openssl("pkcs12", "-export", "-in", leaf_pem, "-inkey", leaf_key, "-passout",
                "pass:fixture", "-certpbe", "PBE-SHA1-3DES", "-keypbe", "PBE-SHA1-3DES",
                "-macalg", "sha1", "-out", os.path.join(folder, "signer.pfx"))
        self.words = {"{cert}": base64.b64encode(self.cert).decode(),
                      "{envelope}": base64.b64encode(envelope).decode()}

    def substitute(self, words, folder):
        out = []
        for w in words:
            for token, value in dict(self.words, **{"{dir}": folder}).items():
                w = w.replace(token, value)
            out.append(w)
        return out

    def opened(self, b64):
        """(the text in the message, how it opened): "standard", or "NULL
        parameters" for a message whose content algorithm has NULL for its
        parameters, opened by hand with a zero IV (Wine's CryptEncryptMessage
        writes no IV and encrypts with a zero one; OpenSSL refuses NULL even
        for RC4); the text is None when it does not open."""
        try:
            der = base64.b64decode(b64, validate=True)
        except ValueError:
            return None, "no Base64"
        try:
            plain = openssl("cms", "-decrypt", "-provider", "legacy", "-provider", "default",
                            "-inform", "DER", "-binary", "-recip", self.cert_pem, "-inkey",
                            self.key_pem, input=der)
            return plain.decode("utf-16-le"), "standard"
        except subprocess.CalledProcessError:
            pass
        try:
            return self.opened_without_iv(der), "NULL parameters"
        except (ValueError, subprocess.CalledProcessError):
            return None, "does not open"

    def opened_without_iv(self, der):
        # The one recipient's encrypted key, the content algorithm (with NULL
        # parameters) and the encrypted content, by their places in the
        # enveloped data.
        fields = []
        for line in openssl("asn1parse", "-inform", "DER", input=der).decode().splitlines():
            m = re.match(r"\s*(\d+):d=(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+(prim|cons):\s*(.*)", line)
            if m:
                fields.append((int(m[1]), int(m[2]), int(m[3]), int(m[4]), m[6].strip()))
        names = [f[4] for f in fields]
        at = names.index("OBJECT            :rsaEncryption")
        key = next(f for f in fields[at:] if f[4].startswith("OCTET STRING"))
        data = names.index("OBJECT            :pkcs7-data", at)
        cipher = fields[data + 2][4].split(":", 1)[1]
        if not fields[data + 3][4].startswith("NULL"):
            raise ValueError("the content algorithm has parameters")
        content = fields[data + 4]
        if not content[4].startswith("cont [ 0 ]"):
            raise ValueError("no encrypted content")
        body = lambda f: der[f[0] + f[2]:f[0] + f[2] + f[3]]
        session = openssl("pkeyutl", "-decrypt", "-inkey", self.key_pem, input=body(key))
        iv = [] if cipher == "rc4" else ["-iv", "00" * 8]
        plain = openssl("enc", "-d", "-" + cipher, "-provider", "legacy", "-provider", "default",
                        "-K", session.hex(), *iv, input=body(content))
        return plain.decode("utf-16-le")


def openssl(*args, input=None):
    return subprocess.run(("openssl",) + args, input=input, capture_output=True, check=True,
                          timeout=CALL_SECONDS).stdout


def load(path):
    """(the compared calls, one list for each phase; the calls Wine lacks a
    function for)."""
    phases, gaps = [[]], []
    for line in open(path, encoding="utf-8"):
        words = shlex.split(line, comments=True)
        if not words:
            continue
        if words[0] == "@signer-in-store":
            phases.append([])
        elif words[0] == "@envelope":
            phases[-1].append(("envelope", words[1:], None))
        elif words[0] == "@batch":
            # fwcapi takes a list as one word, its items ended by NULs.
            texts = "".join(t + "\0" for t in words[2:])
            phases[-1].append(("batch", ["SignPkcs7Batch", texts, words[1]], None))
        elif words[0] == "@wine":
            gaps.append(("wine", words[3:], (words[1], words[2])))
        else:
            phases[-1].append(("same", words, None))
    return phases, gaps


def js_value(word):
    try:
        int(word, 0)
        return word
    except ValueError:
        return json.dumps(word)


def js_line(words, kind="same"):
    if kind == "batch":
        # A page's own array in; the system's array (a VBArray to JScript)
        # out, nothing on error.
        texts = json.dumps(words[1].split("\0")[:-1])  # each item ends with a NUL
        return (f'var r = c.SignPkcs7Batch({texts}, {words[2]}), t = "";\n'
                'try { t = new VBArray(r).toArray().join("|"); } catch (e) {\n'
                f'  t = (e.number & 0xFFFF) == {VBARRAY_EXPECTED} && (r === undefined ? "" : "{UNREADABLE}"); }}\n'
                'out("SignPkcs7Batch\\t" + t + "\\t" + c.GetErrorCode() + "\\t" + '
                'c.GetCapiErrorCode());')
    args = ", ".join(js_value(w) for w in words[1:])
    return (f'out("{words[0]}\\t" + c.{words[0]}({args}) + "\\t" + c.GetErrorCode() + '
            '"\\t" + c.GetCapiErrorCode());')


# Wine's script host overruns its output buffer when a line it writes to a
# pipe holds characters of more than one byte in the code page (Wine's heap
# then breaks, and with it the process: docs/windows.md). The script writes
# every character outside printable ASCII, and the backslash, as \\uXXXX
# (UTF-16 units) instead; the lines are read back unchanged.
SCRIPT_OUT = (
    "function out(s) {\n"
    "  WScript.Echo(String(s).replace(/[^\\x20-\\x5b\\x5d-\\x7e\\t]/g, function (ch) {\n"
    "    return \"\\\\u\" + (\"000\" + ch.charCodeAt(0).toString(16)).slice(-4); }));\n"
    "}\n")


def unescaped_units(line):
    units = re.sub(r"\\u([0-9a-f]{4})", lambda m: chr(int(m.group(1), 16)), line)
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def escaped(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


class Wine:
    def __init__(self, prefix):
        self.prefix = prefix
        self.drive = os.path.join(prefix, "drive_c")
        # A Traditional Chinese system (code page 950), as the customers' is;
        # Wine takes it from the locale. The script's lines are ASCII
        # (SCRIPT_OUT).
        self.env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="zh_TW.UTF-8",
                        LANG="zh_TW.UTF-8")

    def run(self, *args, seconds=CALL_SECONDS, debug=None):
        env = dict(self.env, WINEDEBUG=debug) if debug else self.env
        try:
            return subprocess.run(("timeout", "-k", "5", str(seconds)) + args, env=env,
                                  capture_output=True, timeout=seconds + 30)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(args, 124, e.stdout or b"", e.stderr or b"")

    def script(self, lines, name, debug=None):
        with open(os.path.join(self.drive, name), "w", encoding="utf-8") as f:
            f.write(SCRIPT_OUT + 'var c = new ActiveXObject("FenwickATLv2.FWCapi2");\n' +
                    "\n".join(lines) + "\n")
        r = self.run(LOADER, "C:\\windows\\system32\\cscript.exe", "//nologo", "C:\\" + name,
                     debug=debug)
        text = r.stdout.decode("cp950", "replace").replace("\r", "")
        return r, [unescaped_units(line) for line in text.splitlines()]


# The signer into the Linux build's personal store: its PFX imported, the key
# exportable as store_fixture leaves it.
LINUX_SIGNER = ["ImportPfxToIE", "{dir}", "signer.pfx", "fixture", "1", "0"]


def linux_answers(fwcapi, calls, door, fixtures, signer):
    """fwcapi's answers to the calls on a fresh data root (with the signer
    in its store first if `signer`), as JSON objects."""
    setup = [LINUX_SIGNER] if signer else []
    with tempfile.TemporaryDirectory() as home:
        folder = os.path.join(home, "smoke")
        shutil.copytree(fixtures.folder, folder)
        script = os.path.join(home, "calls.txt")
        with open(script, "w", encoding="utf-8") as f:
            for words in setup + calls:
                f.write(shlex.join(fixtures.substitute(words, folder + "/")) + "\n")
        r = subprocess.run([fwcapi, "run", "--door=" + door, script], capture_output=True,
                           text=True, timeout=CALL_SECONDS,
                           env=dict(os.environ, FWCAPI_HOME=home, FWCAPI_DIALOGS="none"))
    answers = [json.loads(line) for line in r.stdout.splitlines()]
    if any(a["errorCode"] != 0 for a in answers[:len(setup)]):
        print("dll_smoke: the Linux build did not import the signer:", answers[:len(setup)])
    return answers[len(setup):]


def compare(title, rows, linux, windows, fixtures):
    """Prints one line a call; the number of calls that differ."""
    print(f"dll_smoke: {title}")
    bad = 0
    for i, (kind, words, _) in enumerate(rows):
        j = linux[i] if i < len(linux) else None
        got = windows[i] if i < len(windows) else None
        if j is None or got is None:
            print(f"DIFFER  {words[0]}  (no answer from {'Linux' if j is None else 'Windows'})")
            bad += 1
            continue
        result = "|".join(j["result"]) if isinstance(j["result"], list) else str(j["result"])
        want = [j["method"], escaped(result), str(j["errorCode"])]
        if kind == "batch" and got[1:2] == [UNREADABLE]:
            # Wine's script engines read no array of strings (docs/windows.md):
            # the messages are compared through the C program's list export.
            same = got[0] == want[0] and got[2] == want[2]
            shown = f"{want[0]}  ({len(j['result'])} messages; {UNREADABLE})  {want[2]}"
        elif kind == "envelope":
            # Linux's message is a standard one; under Wine the system's has
            # no IV (docs/windows.md) and opens by hand with a zero one.
            text = fixtures.substitute(words, "")[1]
            (lt, lhow), (wt, whow) = fixtures.opened(want[1]), fixtures.opened(got[1])
            same = (got[0] == want[0] and got[2] == want[2] and lt == wt == text and
                    lhow == "standard")
            shown = f"{want[0]}  opened: {text} (Linux {lhow}, Windows {whow})  {want[2]}"
            if not same:
                shown += f"   opened: Linux {lt!r}, Windows {wt!r}, codes {want[2]}/{got[2]}"
        else:
            same = got[:3] == want
            shown = "  ".join(want) + ("" if same else "   windows: " + "  ".join(got[:3]))
        print(("same    " if same else "DIFFER  ") + shown)
        bad += 0 if same else 1
    if len(windows) != len(rows):
        print(f"dll_smoke: Windows answered {len(windows)} of {len(rows)} calls")
        bad += 1
    return bad


def wine_gaps(wine, rows, linux, fixtures):
    """Each call in a script host of its own; the number not as recorded."""
    print("dll_smoke: calls that reach a function Wine lacks, each in a process of its own")
    bad = 0
    for i, (_, words, (function, outcome)) in enumerate(rows):
        call = fixtures.substitute(words, WIN_DIR)
        # Wine names the function it reaches in its crypt channels' log, or
        # in the message with which it ends a process on a missing function.
        r, out = wine.script([js_line(call)], "gap.js", debug="-all,+crypt,+cryptasn")
        log = r.stderr.decode("utf-8", "replace")
        reached = re.search(r"(:crypt(asn)?:|unimplemented function \w+\.dll\.)" + re.escape(function)
                            + r"\b", log) is not None
        answer = out[0].split("\t") if out else None
        if outcome == "abort":
            # Wine says it ends the process; the status it ends with is not
            # always nonzero (a loaded machine has seen 0 as its debugger
            # gave up), so its own words decide, short of a time-out.
            said = re.search(r"unimplemented function \w+\.dll\." + re.escape(function)
                             + r", aborting", log) is not None
            as_recorded = answer is None and r.returncode != 124 and (said or r.returncode != 0)
            seen = "aborted" if as_recorded else (f"answered {answer[2]}" if answer else
                                                  f"ended with status {r.returncode}")
        else:
            code, _, capi = outcome.partition("/")
            as_recorded = (answer is not None and answer[2] == code and
                           (not capi or int(answer[3]) & 0xFFFFFFFF == int(capi, 0)))
            seen = ("answered " + "/".join(answer[2:4])) if answer else f"no answer (status {r.returncode})"
        j = linux[i] if i < len(linux) else {"errorCode": "?"}
        ok = reached and as_recorded
        print(("as recorded  " if ok else "CHANGED      ") + f"{words[0]}: {function} "
              f"{'reached' if reached else 'NOT reached'}, {seen} (recorded: {outcome}; "
              f"Linux answers {j['errorCode']})")
        if not ok:
            print("  Wine's log ends:", log[-1500:])
        bad += 0 if ok else 1
    return bad


def page_script(wine, fwcapi, rows, fixtures, signer):
    rows = [r for r in rows if r[1][0] != "SelectSignerINS"]  # an export only
    r, windows = wine.script([js_line(fixtures.substitute(w, WIN_DIR), k) for k, w, _ in rows],
                             "smoke.js")
    linux = linux_answers(fwcapi, [w for _, w, _ in rows], "automation", fixtures, signer)
    bad = compare("a page's script (JScript) against the automation door", rows, linux,
                  [line.split("\t") for line in windows], fixtures)
    if bad:
        print(r.stderr.decode("utf-8", "replace")[-2000:])
    return bad, len(rows)


def c_exports(wine, fwcapi, rows, fixtures, signer):
    with open(os.path.join(wine.drive, "exports_calls.txt"), "w", encoding="utf-8") as f:
        for _, words, _ in rows:
            call = [w.replace("\0", "\x1e") for w in fixtures.substitute(words, WIN_DIR)]
            assert not any("\t" in w or "\n" in w for w in call), call
            f.write("\t".join(call) + "\n")
    answers = os.path.join(wine.drive, "exports_answers.txt")
    if os.path.exists(answers):
        os.remove(answers)
    r = wine.run(LOADER, "C:\\exports_smoke.exe", "C:\\exports_calls.txt",
                 "C:\\exports_answers.txt")
    windows = []
    if os.path.exists(answers):
        windows = [line.split("\t") for line in open(answers, encoding="utf-8").read().splitlines()]
    linux = linux_answers(fwcapi, [w for _, w, _ in rows], "exports", fixtures, signer)
    bad = compare("a C program through the C exports against the exports door", rows, linux,
                  windows, fixtures)
    if bad or r.returncode != 0:
        print(f"dll_smoke: exports_smoke ended with status {r.returncode}")
        print(r.stderr.decode("utf-8", "replace")[-2000:])
        bad = bad or 1
    return bad, len(rows)


def main(dll, prefix, fwcapi, calls_path, exports, store_fixture):
    phases, gaps = load(calls_path)

    wine = Wine(prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    wine.run("wineboot", "-i", seconds=300)
    shutil.copy(dll, os.path.join(wine.drive, "FenwickATLv2.dll"))
    shutil.copy(exports, os.path.join(wine.drive, "exports_smoke.exe"))
    shutil.copy(store_fixture, os.path.join(wine.drive, "store_fixture.exe"))
    r = wine.run(LOADER, "C:\\windows\\system32\\regsvr32.exe", "/s", "C:\\FenwickATLv2.dll")
    if r.returncode != 0:
        print("dll_smoke: regsvr32 failed", r.returncode)
        return 1

    status, counts = 0, [0, 0]
    with tempfile.TemporaryDirectory() as tmp:
        fixtures = Fixtures(tmp)
        shutil.copytree(tmp, os.path.join(wine.drive, "smoke"))
        for n, rows in enumerate(phases):
            signer = n > 0
            if n == 1:
                print("dll_smoke: the signer into the personal store")
                r = wine.run(LOADER, "C:\\store_fixture.exe", WIN_DIR + "signer.der",
                             WIN_DIR + "signer.blob")
                if r.returncode != 0:
                    print("dll_smoke: store_fixture failed:", r.stderr.decode("utf-8", "replace"))
                    return 1
            for door, run in enumerate((page_script, c_exports)):
                bad, count = run(wine, fwcapi, rows, fixtures, signer)
                status |= bad
                counts[door] += count
        if gaps and LOADER == WINE64:
            linux = linux_answers(fwcapi, [w for _, w, _ in gaps], "automation", fixtures,
                                  len(phases) > 1)
            status |= wine_gaps(wine, gaps, linux, fixtures)

    print("dll_smoke:", "passed" if status == 0 else "FAILED",
          f"({counts[0]} script calls, {counts[1]} export calls, "
          f"{len(gaps) if LOADER == WINE64 else 0} calls Wine lacks a function for)")
    return 1 if status else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--x86":
        LOADER = "/usr/lib/wine/wine"
        args = args[1:]
    sys.exit(main(*args))
