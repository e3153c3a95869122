#!/usr/bin/env python3
"""The operation list's generator: lists it refuses, and a second interface
reaching every list it writes."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(SOURCE, "scripts", "gen_operations.py")

HEAD = """
[library]
name = "TestLib"
libid = "6E0F2A91-5D3B-4C88-B047-2A9F63E1D705"
version = "1.0"
lcid = 0x409
help = "help"
dll = "T.DLL"
entry_points = ["DllCanUnloadNow"]

[[coclass]]
name = "C"
clsid = "3B1D7E52-0C94-4F21-9A6E-71D5C08B2E44"
help = "class"
interfaces = ["IA", "IB"]

[[interface]]
name = "IA"
iid = "9C4B81F3-27AE-4D06-8E5C-B3E0471A9C62"
help = "a"

[[interface]]
name = "IB"
iid = "9C4B81F3-27AE-4D06-8E5C-B3E0471A9C63"
help = "b"
"""

FRAME = 'frame = { clears = "both", protected = "first" }'


def op(name, dispid, iface="IA", extra=""):
    return f"""
[[operation]]
name = "{name}"
dispid = {dispid}
interface = "{iface}"
result = "int"
{FRAME}
{extra}
"""


class GenOperationsTest(unittest.TestCase):
    def run_gen(self, text, *outputs):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ops.toml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            args = [sys.executable, SCRIPT, path]
            for kind in outputs:
                args += [f"--{kind}", os.path.join(d, "out." + kind)]
            r = subprocess.run(args, capture_output=True, text=True)
            texts = {}
            for kind in outputs:
                p = os.path.join(d, "out." + kind)
                if os.path.exists(p):
                    with open(p, encoding="utf-8", newline="") as f:
                        texts[kind] = f.read()
            return r, texts

    def test_refuses_a_list_that_would_build_a_wrong_interface(self):
        cases = {
            "a name twice": op("A", 1) + op("A", 2),
            "dispatch ids not ascending": op("A", 2) + op("B", 1),
            "an unknown interface": op("A", 1, iface="IZ"),
            "an unknown parameter type": op(
                "A", 1, extra='params = [{ name = "x", type = "float" }]'),
            "a frame that clears something unknown": op("A", 1).replace('"both"', '"all"'),
            "an interface operation without a frame": op("A", 1).replace(FRAME, ""),
            "an error that is not in the list of codes": op(
                "A", 1, extra='errors = ["kNoSuchError"]'),
            "an error given by its number": op("A", 1, extra="errors = [5005]"),
        }
        for why, body in cases.items():
            with self.subTest(why):
                r, texts = self.run_gen(HEAD + body, "cxx")
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("ops.toml", r.stderr)
                self.assertEqual(texts, {})

    def test_a_second_interface_reaches_every_list(self):
        body = op("A", 1) + op("Batch", 1, iface="IB", extra='export = "BatchExport"') + \
            op("Quiet", 2, iface="IB", extra='export = ""')
        r, t = self.run_gen(HEAD + body, "cxx", "def", "idl", "map", "md")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("#define FW_INTERFACE_IB(X)", t["cxx"])
        self.assertIn("X(IB, 1, Batch, BatchExport,", t["cxx"])
        # Exports in byte order after the entry points; no export for Quiet.
        self.assertIn("\tDllCanUnloadNow\t@1 PRIVATE\r\n\tA\t@2\r\n\tBatchExport\t@3\r\n", t["def"])
        self.assertNotIn("Quiet", t["def"] + t["map"])
        self.assertIn("interface IB : IDispatch", t["idl"])
        self.assertIn("[id(1)] HRESULT Batch([out, retval] long* Ret);", t["idl"])
        self.assertIn("[default] interface IA;\n    interface IB;", t["idl"])
        self.assertIn("## Quiet", t["md"])

    def test_a_list_of_strings_and_the_ordinals_of_a_later_interface(self):
        lists = 'result = "strs"\nparams = [{ name = "texts", type = "strs" }, ' \
            '{ name = "dwFlags", type = "int" }]'
        body = op("Zed", 1) + op("Alpha", 1, iface="IB").replace('result = "int"\n', "") \
            .replace(FRAME, FRAME + "\n" + lists)
        r, t = self.run_gen(HEAD + body, "cxx", "def", "idl")
        self.assertEqual(r.returncode, 0, r.stderr)
        cxx = t["cxx"]
        # Into the engine as the texts a door read, out as strings; a VARIANT
        # through automation; a pointer and a count through the export.
        self.assertIn("std::vector<plat::Bstr>, int32_t, (BatchTexts texts, int32_t dwFlags)", cxx)
        self.assertIn("(plat::Variant texts, int32_t dwFlags, plat::Variant* Ret)", cxx)
        self.assertIn(
            "(const char16_t* const* texts, int32_t textsCount, int32_t dwFlags, BSTR* results)",
            cxx)
        self.assertIn('"LI"', cxx)
        exports = cxx.split("#define FW_C_EXPORTS(X)")[1].split("#define")[0]
        listed = cxx.split("#define FW_LIST_EXPORTS(X)")[1].split("#define")[0]
        self.assertNotIn("Alpha", exports)
        self.assertIn("Alpha", listed)
        self.assertIn("HRESULT Alpha([in] VARIANT texts, [in] long dwFlags, "
                      "[out, retval] VARIANT* Ret);", t["idl"])
        # The later interface's export follows, though its name sorts first.
        self.assertIn("\tZed\t@2\r\n\tAlpha\t@3\r\n", t["def"])

    def test_errors_reach_the_reference_and_the_help_with_their_codes_and_texts(self):
        body = op("A", 1, extra='errors = ["kProtectedMode", "kCancelled"]')
        r, t = self.run_gen(HEAD + body, "md", "help-inc")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("| 1500 | IE 受保護模式已啟動", t["md"])
        self.assertIn('| 5070 | 使用者按下"取消"按鈕(5070) |', t["md"])
        self.assertIn("Example: `fwcapi call A`", t["md"])
        self.assertIn('"fwcapi call A", 1500, 5070)', t["help-inc"])


if __name__ == "__main__":
    unittest.main()
