#!/usr/bin/env python3
"""The docs runner: the faults a doc can have are each caught, and true docs pass.

Usage: run_docs_test.py BUILD_DIR [--link-flag=FLAG...]
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_docs.py")
BUILD = None
EXTRA = []  # passed on to the runner (the sanitizer build's link flags)
F = "```"

# (name, markdown, None when it must pass, else a text the failure shows)
CASES = [
    ("true output passes, ... skips lines",
     f"{F}console\n$ fwcapi call GetVersion\n"
     '{"method":"GetVersion","result":"4.2.2.69","errorCode":0,"capiErrorCode":0,"errorMsg":"成功(0)"}\n'
     f"$ printf 'a\\nb\\nc\\n'\na\n...\nc\n{F}\n", None),
    ("wrong output",
     f"{F}console\n$ fwcapi call GetErrorCode\n"
     '{"method":"GetErrorCode","result":1,"errorCode":0,"capiErrorCode":0,"errorMsg":"成功(0)"}\n' f"{F}\n",
     "prints something else"),
    ("missing output", f"{F}console\n$ echo hello\n{F}\n", "prints something else"),
    ("a failing command stops a sh block", f"{F}sh\nfalse\necho not reached\n{F}\n", "exit status 1"),
    ("a failing command inside a pipe", f"{F}sh\nfwcapi call NoSuchMethod | cat\n{F}\n", "exit status 2"),
    ("an unmarked block", f"{F}\nfwcapi call GetVersion\n{F}\n", "unmarked block"),
    ("an unknown info string", f"{F}bash\ntrue\n{F}\n", "unmarked block"),
    ("an illustration without a reason", f"{F}js illustration\nx()\n{F}\n", "must say why"),
    ("an illustration with a reason is skipped", f"{F}js illustration: needs a page\nnot run at all(\n{F}\n", None),
    ("text is not run", f"{F}text\nfalse\n{F}\n", None),
    ("every block gets a fresh data root",
     f"{F}sh\nfwcapi call RegWriteHKCUInt 'Software\\KOVA\\X' 1 >/dev/null\ntest -e \"$FWCAPI_HOME/platform.db\"\n{F}\n"
     f"{F}sh\ntest ! -e \"$FWCAPI_HOME/platform.db\"\n{F}\n", None),
    ("build/ is the build tree", f"{F}sh\ntest -x build/bin/fwcapi\n{F}\n", None),
    ("C that is not C++",
     f"{F}c\n#include <stdlib.h>\nint main(void) {{ int* p = malloc(4); free(p); return 0; }}\n{F}\n",
     "does not compile as c++"),
    ("C++ that is not C",
     f"{F}c\nint main(void) {{ bool b = true; return b ? 0 : 1; }}\n{F}\n", "does not compile as c:"),
    ("a program that fails",
     f"{F}c\n#include <fenwickatlv2/fwcapi.h>\nint main(void) {{ FW_BSTR h = Hash(0, 0); int r = h ? 3 : 4; SysFreeString(h); return r; }}\n{F}\n",
     "exits 3"),
    ("a program using the library passes",
     f"{F}c\n#include <fenwickatlv2/fwcapi.h>\n"
     "int main(void) { FW_BSTR v = GetDllVersion(); int ok = SysStringLen(v) > 0; SysFreeString(v); return !ok; }\n"
     f"{F}\n", None),
    ("declarations that disagree with the header",
     f"{F}c declarations\nint32_t GetErrorCode(int32_t which);\n{F}\n", "does not compile"),
    ("an example with a wrong argument count", "Example: `fwcapi call Hash abc`\n", "is not accepted"),
    ("an example of an unknown method", "Example: `fwcapi call Hsah abc 0`\n", "is not accepted"),
    ("a good example", "Example: `fwcapi call --door=exports Hash abc 0`\n", None),
]


class RunnerTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, doc, failure in CASES:
                with self.subTest(name):
                    path = os.path.join(tmp, "doc.md")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(doc)
                    r = subprocess.run(
                        [sys.executable, RUNNER, "--source", tmp, "--build", BUILD, path] + EXTRA,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                    if failure is None:
                        self.assertEqual(r.returncode, 0, r.stdout)
                    else:
                        self.assertEqual(r.returncode, 1, r.stdout)
                        self.assertIn(failure, r.stdout)
                        self.assertIn("doc.md:", r.stdout)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    while len(sys.argv) > 1 and sys.argv[1].startswith("--link-flag="):
        EXTRA.append(sys.argv.pop(1))
    unittest.main()
