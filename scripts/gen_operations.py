#!/usr/bin/env python3
"""Writes every list of the component's operations from src/engine/operations.toml.

  gen_operations.py LIST [--cxx OUT] [--map OUT] [--def OUT] [--def-x86 OUT] [--idl OUT]
                         [--js TEMPLATE OUT] [--md OUT] [--header OUT] [--help-inc OUT]

--cxx   the X-macro header the C++ code expands (engine, interface, tools)
--map   the linker's version script of the shared library
--def   the Windows module definition (registration entry points at
        ordinals 1..4, then the operation exports in byte order of names)
--def-x86 the same for the x86 library, the exports named "Name@bytes"
--idl   the type library's IDL (dual interfaces, their dispatch ids, the coclass)
--js    the page object, from its template
--md    the method reference
--header the public C header of the exports
--help-inc the method help that "fwcapi help METHOD" prints (a C++ include)

A file is rewritten only when its text changes, so that an unchanged list
rebuilds nothing.
"""

import argparse
import os
import re
import sys
import tomllib

# Parameter and result types: an automation string, a 32-bit integer, and a
# list of strings (a batch's texts; its messages).
KINDS = {"str": "S", "int": "I", "strs": "L"}
CLEARS = {"nothing": "kNothing", "error": "kErrorCode", "both": "kBoth"}
PROTECTED = {"none": "kNone", "first": "kFirst", "after-arguments": "kAfterArguments"}


class ListError(Exception):
    pass


def load(path):
    with open(path, "rb") as f:
        data = tomllib.load(f)
    ops = data.get("operation", [])
    interfaces = {i["name"]: i for i in data.get("interface", [])}
    names = set()
    last_dispid = {}
    for op in ops:
        name = op.get("name", "")
        if not name.isidentifier():
            raise ListError(f"bad operation name {name!r}")
        if name in names:
            raise ListError(f"{name} is listed twice")
        names.add(name)
        op.setdefault("interface", "IFWCapi2")
        op.setdefault("export", name)
        op.setdefault("params", [])
        op.setdefault("flags", [])
        op.setdefault("errors", [])
        if not all(isinstance(c, str) for c in op["errors"]):
            raise ListError(f"{name}: errors are named by their constants")
        if op.get("result") not in KINDS:
            raise ListError(f"{name}: result must be str, int or strs")
        for p in op["params"]:
            if p.get("type") not in KINDS or not p.get("name", "").isidentifier():
                raise ListError(f"{name}: bad parameter {p!r}")
        iface = op["interface"]
        if iface:
            if iface not in interfaces:
                raise ListError(f"{name}: unknown interface {iface}")
            dispid = op.get("dispid")
            if not isinstance(dispid, int) or dispid <= last_dispid.get(iface, 0):
                raise ListError(f"{name}: dispatch ids must ascend within {iface}")
            last_dispid[iface] = dispid
            frame = op.get("frame")
            if frame is None:
                raise ListError(f"{name}: an interface operation needs a frame")
            if frame.get("clears") not in CLEARS or frame.get("protected") not in PROTECTED:
                raise ListError(f"{name}: bad frame {frame!r}")
            frame.setdefault("drops_signer", False)
            frame.setdefault("site_check", True)
        else:
            op["dispid"] = 0
    data["operation"] = ops
    return data


ERROR_ROW = re.compile(r'X\((\d+), (\w+), "((?:[^"\\]|\\.)*)"\)')


def load_errors(path):
    """The (code, catalogue text) of each error constant's name."""
    with open(path, encoding="utf-8") as f:
        return {name: (int(code), text.replace('\\"', '"'))
                for code, name, text in ERROR_ROW.findall(f.read())}


def resolve_errors(data, errors):
    for op in data["operation"]:
        for name in op["errors"]:
            if name not in errors:
                raise ListError(f"{op['name']}: unknown error {name}")
        op["error_rows"] = [errors[name] for name in op["errors"]]


def write_if_changed(path, text):
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def exported(data):
    return [op for op in data["operation"] if op["export"]]


def interface_ops(data, iface):
    return [op for op in data["operation"] if op["interface"] == iface]


# --- C++ ---------------------------------------------------------------------


def guid_initializer(text):
    parts = text.split("-")
    tail = parts[3] + parts[4]
    octets = ", ".join(f"0x{tail[i:i + 2]}" for i in range(0, 16, 2))
    return f"{{0x{parts[0]}, 0x{parts[1]}, 0x{parts[2]}, {{{octets}}}}}"


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def has_list(op):
    return op["result"] == "strs" or any(p["type"] == "strs" for p in op["params"])


def c_param_list(op, char16, bstr):
    """A C export's parameters, spelled with the given UTF-16 and string types."""
    items = []
    for p in op["params"]:
        if p["type"] == "strs":
            items += [f"const {char16}* const* {p['name']}", f"int32_t {p['name']}Count"]
        elif p["type"] == "str":
            items.append(f"const {char16}* {p['name']}")
        else:
            items.append(f"int32_t {p['name']}")
    if op["result"] == "strs":
        items.append(f"{bstr}* results")
    return items


def cxx_row(op):
    # A list travels as the texts a door read (BatchTexts) into the engine
    # and as a vector of strings out of it; through automation as a VARIANT
    # (a SAFEARRAY or a script array); through a C export as a pointer and a
    # count, its results in the caller's slots.
    engine_types = {"str": "plat::Bstr", "int": "int32_t", "strs": "BatchTexts"}
    engine_results = {"str": "plat::Bstr", "int": "int32_t", "strs": "std::vector<plat::Bstr>"}
    com_types = {"str": "BSTR", "int": "int32_t", "strs": "plat::Variant"}
    com_results = {"str": "BSTR* Ret", "int": "int32_t* Ret", "strs": "plat::Variant* Ret"}
    params = op["params"]

    def plist(types, extra=None):
        items = [f"{types[p['type']]} {p['name']}" for p in params]
        if extra:
            items.append(extra)
        return "(" + ", ".join(items) + ")"

    def c_params():
        return "(" + ", ".join(c_param_list(op, "char16_t", "BSTR")) + ")"

    ret = op["result"]
    frame = op.get("frame", {"clears": "nothing", "protected": "none"})
    columns = [
        op["interface"] or "None",
        str(op["dispid"]),
        op["name"],
        op["export"] or op["name"],
        engine_results[ret],
        "BSTR" if ret == "str" else "int32_t",
        plist(engine_types),
        plist(com_types, com_results[ret]),
        c_params(),
        "(" + ", ".join(p["name"] for p in params) + ")",
        "(" + ", ".join(cxx_string(p["name"]) for p in params) + ")",
        cxx_string("".join(KINDS[p["type"]] for p in params)),
        CLEARS[frame["clears"]],
        PROTECTED[frame["protected"]],
        "true" if frame.get("drops_signer") else "false",
        "true" if frame.get("site_check", True) else "false",
    ]
    return "  X(" + ", ".join(columns) + ")"


def macro(name, rows):
    if not rows:
        return f"#define {name}(X)\n"
    return f"#define {name}(X) \\\n" + " \\\n".join(rows) + "\n"


def gen_cxx(data, source):
    out = [
        f"// Generated from {source} by scripts/gen_operations.py; do not edit.",
        "//",
        "// Each list calls X once per operation with these columns:",
        "//   X(INTERFACE, DISPID, NAME, EXPORT, ENGINE_RET, C_RET, ENGINE_PARAMS,",
        "//     COM_PARAMS, C_PARAMS, ARGS, PARAM_NAMES, KINDS, CLEARS, PROTECTED,",
        "//     DROPS_SIGNER, SITE_CHECK)",
        "// The parameter lists are parenthesised; COM_PARAMS ends with Ret.",
        "#pragma once",
        "",
    ]
    ops = data["operation"]
    out.append("// Every operation of the engine, in the order of the list.")
    out.append(macro("FW_ENGINE_OPERATIONS", [cxx_row(op) for op in ops]))
    out.append("// The operations with a frame row: every interface operation.")
    out.append(macro("FW_FRAMED_OPERATIONS", [cxx_row(op) for op in ops if op["interface"]]))
    out.append("// The C exports of the library whose arguments are strings and integers.")
    out.append(macro("FW_C_EXPORTS", [cxx_row(op) for op in exported(data) if not has_list(op)]))
    out.append("// The C exports that take or give a list of strings (written by hand).")
    out.append(macro("FW_LIST_EXPORTS", [cxx_row(op) for op in exported(data) if has_list(op)]))
    for iface in data.get("interface", []):
        rows = [cxx_row(op) for op in interface_ops(data, iface["name"])]
        out.append(f"// The methods of {iface['name']}, in dispatch-id order.")
        out.append(macro(f"FW_INTERFACE_{iface['name']}", rows))
        out.append(f"#define FW_IID_{iface['name']} {guid_initializer(iface['iid'])}")
        out.append(f"#define FW_HELP_{iface['name']} {cxx_string(iface['help'])}")
        out.append("")
    for co in data.get("coclass", []):
        out.append(f"#define FW_CLSID_{co['name']} {guid_initializer(co['clsid'])}")
        out.append(f"#define FW_HELP_{co['name']} {cxx_string(co['help'])}")
    lib = data["library"]
    major, minor = lib["version"].split(".")
    out.append(f"#define FW_LIBID {guid_initializer(lib['libid'])}")
    out.append(f"#define FW_TYPELIB_NAME {cxx_string(lib['name'])}")
    out.append(f"#define FW_TYPELIB_HELP {cxx_string(lib['help'])}")
    out.append(f"#define FW_TYPELIB_MAJOR {int(major)}")
    out.append(f"#define FW_TYPELIB_MINOR {int(minor)}")
    out.append(f"#define FW_TYPELIB_LCID 0x{lib['lcid']:X}")
    out.append(
        "#define FW_ENTRY_POINTS " + ", ".join(cxx_string(e) for e in lib["entry_points"])
    )
    return "\n".join(out) + "\n"


# --- linker lists --------------------------------------------------------------


def export_names(data):
    return sorted(op["export"] for op in exported(data))


def gen_map(data, source):
    lib = data["library"]
    lines = [
        f"/* Generated from {source} by scripts/gen_operations.py; do not edit.",
        "   The library exports exactly these names: the registration entry points,",
        "   the automation string functions and the operation exports. */",
        "{",
        "  global:",
    ]
    for name in lib["entry_points"] + lib.get("linux_exports", []) + export_names(data):
        lines.append(f"    {name};")
    lines += ["  local:", "    *;", "};", ""]
    return "\n".join(lines)


def def_order(data):
    """The exports in ordinal order: those of the default interface and the
    export-only ones in byte order of their names (upper case before lower
    case), then those of the other interfaces in the order of the list, so
    that an interface added later never moves an ordinal already given."""
    default = data["coclass"][0]["interfaces"][0] if data.get("coclass") else "IFWCapi2"
    first = [op["export"] for op in exported(data) if op["interface"] in ("", default)]
    later = [op["export"] for op in exported(data) if op["interface"] not in ("", default)]
    return sorted(first, key=lambda n: n.encode("ascii")) + later


def gen_def(data, source, decorated=False):
    """The module definition. Decorated (for x86), the operation exports are
    named as a 32-bit compiler names their __stdcall functions, "Name@bytes"
    (every parameter is four bytes there); linked with --kill-at the library
    still exports the plain names, and its import library maps the names a
    caller of the public header asks for to them."""
    lib = data["library"]
    by_export = {op["export"]: op for op in exported(data)}
    out = f"; Generated from {source} by scripts/gen_operations.py; do not edit.\r\n"
    out += f'LIBRARY "{lib["dll"]}"\r\n\r\nEXPORTS\r\n'
    ordinal = 1
    for name in lib["entry_points"]:
        out += f"\t{name}\t@{ordinal} PRIVATE\r\n"
        ordinal += 1
    for name in def_order(data):
        if decorated:
            name += f"@{4 * len(c_param_list(by_export[name], 'char16_t', 'BSTR'))}"
        out += f"\t{name}\t@{ordinal}\r\n"
        ordinal += 1
    return out


# --- type library ----------------------------------------------------------------


def idl_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gen_idl(data, source):
    lib = data["library"]
    idl_types = {"str": "BSTR", "int": "long", "strs": "VARIANT"}
    out = [
        f"// Generated from {source} by scripts/gen_operations.py; do not edit.",
        "import \"oaidl.idl\";",
        "import \"ocidl.idl\";",
        "",
    ]
    for iface in data.get("interface", []):
        out += [
            "[",
            "  object,",
            f"  uuid({iface['iid']}),",
            "  dual,",
            "  oleautomation,",
            f"  helpstring({idl_string(iface['help'])}),",
            "  pointer_default(unique)",
            "]",
            f"interface {iface['name']} : IDispatch",
            "{",
        ]
        for op in interface_ops(data, iface["name"]):
            params = [f"[in] {idl_types[p['type']]} {p['name']}" for p in op["params"]]
            params.append(f"[out, retval] {idl_types[op['result']]}* Ret")
            out.append(f"  [id({op['dispid']})] HRESULT {op['name']}({', '.join(params)});")
        out += ["};", ""]
    out += [
        "[",
        f"  uuid({lib['libid']}),",
        f"  version({lib['version']}),",
        f"  lcid(0x{lib['lcid']:x}),",
        f"  helpstring({idl_string(lib['help'])})",
        "]",
        f"library {lib['name']}",
        "{",
        '  importlib("stdole2.tlb");',
    ]
    for co in data.get("coclass", []):
        out += [
            "",
            "  [",
            f"    uuid({co['clsid']}),",
            f"    helpstring({idl_string(co['help'])})",
            "  ]",
            f"  coclass {co['name']}",
            "  {",
        ]
        for i, name in enumerate(co["interfaces"]):
            out.append(f"    {'[default] ' if i == 0 else ''}interface {name};")
        out.append("  };")
    out += ["};", ""]
    return "\n".join(out)


# --- page object -----------------------------------------------------------------


def gen_js(data, source, template_path):
    with open(template_path, encoding="utf-8") as f:
        text = f.read()
    rows = []
    for op in [op for op in data["operation"] if op["interface"]]:
        kinds = "".join(KINDS[p["type"]] for p in op["params"])
        names = ", ".join(f'"{p["name"]}"' for p in op["params"])
        rows.append(f'    ["{op["name"]}", "{kinds}", [{names}]],')
    table = "[\n" + "\n".join(rows) + "\n  ]"
    note = (
        f"Generated from web/fwcapi.js.in and {source} by scripts/gen_operations.py;\n"
        '// do not edit: change those, then run "cmake --build --preset default --target\n'
        '// update-generated".'
    )
    for marker, value in (("@METHODS@", table), ("@GENERATED_NOTE@", note)):
        if marker not in text:
            raise ListError(f"{template_path} has no {marker}")
        text = text.replace(marker, value, 1)
    return text


# --- method reference ------------------------------------------------------------


def md_cell(text):
    return text.replace("|", "\\|")


def gen_md(data, source):
    out = [
        f"<!-- Generated from {source} by scripts/gen_operations.py; do not edit. -->",
        "# Methods",
        "",
        "Every operation of the component, as a page calls it on `IFWCapi2` and a",
        "desktop program calls its C export. Types: `str` is an automation string",
        "(a UTF-16 string pointer for the export), `int` a 32-bit signed integer,",
        "`strs` a list of strings (`docs/signing.md`, \"Signing a batch\", shows its",
        "form at each door).",
        "Every operation leaves an error code: read it with `GetErrorCode` and",
        "`GetErrorMsg` afterwards.",
        "",
        "| Method | Dispatch id | C export | Result |",
        "|---|---|---|---|",
    ]
    for op in data["operation"]:
        dispid = str(op["dispid"]) if op["interface"] else "—"
        export = f"`{op['export']}`" if op["export"] else "—"
        out.append(f"| [{op['name']}](#{op['name'].lower()}) | {dispid} | {export} | {op['result']} |")
    for op in data["operation"]:
        sig = ", ".join(f"{p['type']} {p['name']}" for p in op["params"])
        out += ["", f"## {op['name']}", "", f"`{op['result']} {op['name']}({sig})`", ""]
        out.append(op.get("summary", ""))
        where = []
        if op["interface"]:
            where.append(f"`{op['interface']}` dispatch id {op['dispid']}")
        if op["export"]:
            where.append(f"C export `{op['export']}`")
        out += ["", "; ".join(where) + "."]
        if op["params"]:
            out += ["", "| Argument | Type | Meaning |", "|---|---|---|"]
            for p in op["params"]:
                out.append(f"| `{p['name']}` | {p['type']} | {md_cell(p.get('meaning', ''))} |")
        if op["flags"]:
            out += ["", "| Flag | Meaning |", "|---|---|"]
            for f in op["flags"]:
                out.append(f"| {md_cell(f['bits'])} | {md_cell(f['meaning'])} |")
            out += ["", "Other bits are ignored."]
        out += ["", f"Result: {op.get('returns', '')}."]
        if op["error_rows"]:
            out += ["", "| Error | Text |", "|---|---|"]
            for code, text in op["error_rows"]:
                out.append(f"| {code} | {md_cell(text.replace('%d', str(code)))} |")
        out += ["", "Example: `" + example_call(op) + "`"]
    return "\n".join(out) + "\n"


# --- public C header ---------------------------------------------------------------


def gen_header(data, source):
    lib = data["library"]
    out = [
        f"/* Generated from {source} by scripts/gen_operations.py; do not edit. */",
        "/*",
        " * The C exports of the FenwickATLv2 library, for programs in C and C++:",
        " * every operation as a function. Strings go in as NUL-terminated UTF-16",
        " * (fw_char16_t: char16_t in both languages; on Windows the system's WCHAR,",
        " * wchar_t) and come back as FW_BSTR (on Windows the system's BSTR), which",
        " * the caller frees with SysFreeString. Each call leaves an error code:",
        " * read it with GetErrorCode() and its text with GetErrorMsg().",
        " * Link with -lFenwickATLv2 (pkg-config fenwickatlv2); on Windows with the",
        " * library's import library and oleaut32.",
        " */",
        "#ifndef FENWICKATLV2_FWCAPI_H",
        "#define FENWICKATLV2_FWCAPI_H",
        "",
        "#include <stdint.h>",
        "",
        "/* On Windows the strings and their functions are the system's (oleaut32),",
        " * so that a program may include <windows.h> beside this header. */",
        "#ifdef _WIN32",
        "#include <windows.h>",
        "#include <oleauto.h>",
        "typedef WCHAR fw_char16_t;",
        "#elif defined(__cplusplus)",
        "typedef char16_t fw_char16_t;",
        "#else",
        "#include <uchar.h>",
        "typedef char16_t fw_char16_t;",
        "#endif",
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "",
        "/* The calling convention of every function here: the system's (__stdcall)",
        " * on 32-bit Windows, where it is not the compiler's default. */",
        "#if defined(_WIN32) && !defined(_WIN64)",
        "#define FW_CALL __stdcall",
        "#else",
        "#define FW_CALL",
        "#endif",
        "",
        "/* A length-prefixed UTF-16 string; free it with SysFreeString. */",
        "#ifdef _WIN32",
        "typedef BSTR FW_BSTR;",
        "#else",
        "typedef fw_char16_t* FW_BSTR;",
        "",
        "FW_BSTR FW_CALL SysAllocString(const fw_char16_t* text);",
        "FW_BSTR FW_CALL SysAllocStringLen(const fw_char16_t* text, uint32_t length);",
        "uint32_t FW_CALL SysStringLen(FW_BSTR text);",
        "uint32_t FW_CALL SysStringByteLen(FW_BSTR text);",
        "void FW_CALL SysFreeString(FW_BSTR text);",
        "#endif",
        "",
    ]
    for op in exported(data):
        items = c_param_list(op, "fw_char16_t", "FW_BSTR")
        ret = "FW_BSTR" if op["result"] == "str" else "int32_t"
        out.append(f"/* {op.get('summary', '')} */")
        out.append(f"{ret} FW_CALL {op['export']}({', '.join(items) or 'void'});")
    out += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
    strings = ["SysAllocString", "SysAllocStringLen", "SysStringLen", "SysStringByteLen",
               "SysFreeString"]
    if not set(strings) <= set(lib.get("linux_exports", [])):
        raise ListError("the header names string functions the library does not export")
    return "\n".join(out)


# --- method help -------------------------------------------------------------------

# Example values for the parameters, by name; an unnamed int is 0.
EXAMPLE_VALUES = {
    "certFilter": "'S_CN=陳大文'", "commonName": "陳大文", "dw": "1", "dwIndex": "1",
    "dwKeyUsage": "0", "dwPort": "1", "keyBits": "2048", "genKeyFlags": "1", "max": "12",
    "min": "6", "str": "value", "strCertB64": "\"$(base64 -w0 user.cer)\"",
    "strCipher": "\"$(cat cipher.b64)\"", "strCompareDate": "''",
    "strContent": "'buy 1000 shares'", "strFileName": "order.txt",
    "strName": "'Software\\KOVA\\Count'", "strNewPass": "new-secret",
    "strOldPass": "old-secret", "strPasswd": "secret", "strPasswdHex": "00112233445566778899AABB",
    "strPassword": "secret", "strPfxName": "investor.pfx", "strPfxPath": "$HOME/certs",
    "strPkcs7": "\"$(cat reply.b64)\"", "strPlainText": "'buy 1000 shares'",
    "strPrefix": "investor", "strProviderName": "'Microsoft Enhanced RSA and AES Cryptographic Provider'",
    "strSubject": "'S_CN=陳大文'",
}


def example_call(op):
    if "example" in op:
        args = op["example"]
    else:
        args = " ".join(EXAMPLE_VALUES.get(p["name"], "0" if p["type"] == "int" else "text")
                        for p in op["params"])
    # An operation with no automation interface is reached through the exports.
    door = "" if op["interface"] else "--door=exports "
    return ("fwcapi call " + door + op["name"] + (" " + args if args else "")).rstrip()


def help_text(op):
    sig = ", ".join(f"{p['type']} {p['name']}" for p in op["params"])
    lines = [f"{op['result']} {op['name']}({sig})", "", "  " + op.get("summary", "")]
    where = []
    if op["interface"]:
        where.append(f"{op['interface']} dispatch id {op['dispid']}")
    if op["export"]:
        where.append(f"C export {op['export']}")
    lines += ["  " + "; ".join(where) + "."]
    if op["params"]:
        lines += ["", "Arguments:"]
        width = max(len(p["name"]) for p in op["params"])
        for p in op["params"]:
            lines.append(f"  {p['name']:<{width}}  {p['type']:<3}  {p.get('meaning', '')}")
    if op["flags"]:
        lines += ["", "Flags:"]
        width = max(len(f["bits"]) for f in op["flags"])
        for f in op["flags"]:
            lines.append(f"  {f['bits']:<{width}}  {f['meaning']}")
        lines.append("  Other bits are ignored.")
    lines += ["", "Result: " + op.get("returns", "") + "."]
    return "\n".join(lines) + "\n"


def gen_help(data, source):
    out = [
        f"// Generated from {source} by scripts/gen_operations.py; do not edit.",
        "// One row per operation: FW_METHOD_HELP(NAME, TEXT, ERRORS...), where",
        "// ERRORS are the codes it can leave, in the order its checks run.",
        "#pragma once",
        "",
        "#define FW_METHOD_HELP_ROWS(X) \\",
    ]
    rows = []
    for op in data["operation"]:
        errors = "".join(f", {code}" for code, _ in op["error_rows"])
        text = cxx_string(help_text(op)).replace("\n", "\\n")
        rows.append(f"  X({op['name']}, {text}, {cxx_string(example_call(op))}{errors})")
    out.append(" \\\n".join(rows))
    return "\n".join(out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("list")
    ap.add_argument("--errors", help="the list of error codes (default: the"
                    " source tree's src/base/error_list.h)")
    ap.add_argument("--source", default="src/engine/operations.toml",
                    help="the list's name in the generated notes")
    ap.add_argument("--cxx")
    ap.add_argument("--map")
    ap.add_argument("--def", dest="def_")
    ap.add_argument("--def-x86", dest="def_x86")
    ap.add_argument("--idl")
    ap.add_argument("--js", nargs=2, metavar=("TEMPLATE", "OUT"))
    ap.add_argument("--md")
    ap.add_argument("--help-inc", dest="help_inc")
    ap.add_argument("--header")
    args = ap.parse_args(argv)
    try:
        data = load(args.list)
        errors_path = args.errors or os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "src", "base", "error_list.h")
        resolve_errors(data, load_errors(errors_path))
        src = args.source
        if args.cxx:
            write_if_changed(args.cxx, gen_cxx(data, src))
        if args.map:
            write_if_changed(args.map, gen_map(data, src))
        if args.def_:
            write_if_changed(args.def_, gen_def(data, src))
        if args.def_x86:
            write_if_changed(args.def_x86, gen_def(data, src, decorated=True))
        if args.idl:
            write_if_changed(args.idl, gen_idl(data, src))
        if args.js:
            write_if_changed(args.js[1], gen_js(data, src, args.js[0]))
        if args.md:
            write_if_changed(args.md, gen_md(data, src))
        if args.header:
            write_if_changed(args.header, gen_header(data, src))
        if args.help_inc:
            write_if_changed(args.help_inc, gen_help(data, src))
    except (ListError, KeyError, tomllib.TOMLDecodeError) as e:
        print(f"gen_operations.py: {args.list}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
