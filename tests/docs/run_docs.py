#!/usr/bin/env python3
"""Runs the commands and code the documentation shows, so the docs stay true.

Every fenced block in README.md and docs/*.md says by its info string what
it is:

  sh                       run as it stands (bash, stop at the first failure)
  console                  `$ COMMAND` lines run one after the other; the lines
                           below each are what it prints (a line `...` stands
                           for any number of lines)
  c                        a whole program: compiled as C and as C++ against
                           the public header, linked to the library, run
  c declarations           declarations that must agree with the public header
  text [NAME]              data or output, not a command (NAME: a fixture)
  LANG illustration: WHY   cannot run alone, WHY says why (a browser page,
                           a set-up that installs packages, ...)

A block without one of these is an error, so a new block cannot silently go
unchecked. Lines `Example: \`fwcapi ...\`` (the method reference) run too and
must be accepted by the tool (exit status 0, one JSON line for that method).

Each block runs in a fresh folder with its own data root (FWCAPI_HOME),
no dialog host, `build/bin` first on PATH and `build` linked to the build
tree, so `build/bin/fwcapi` works as written.
"""

import argparse
import difflib
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")
EXAMPLE = re.compile(r"^Example: `(fwcapi [^`]*)`\s*$")
TIMEOUT = 60


class Block:
    def __init__(self, path, line, info, body):
        self.path, self.line, self.info, self.body = path, line, info.strip(), body

    @property
    def where(self):
        return f"{self.path}:{self.line}"


def blocks_of(path, text):
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i
        i += 1
        while i < len(lines) and lines[i].rstrip() != "```":
            i += 1
        if i == len(lines):
            raise SystemExit(f"{path}:{start + 1}: code block never closed")
        yield Block(path, start + 1, m.group(1), lines[start + 1 : i])
        i += 1


def examples_of(path, text):
    for n, line in enumerate(text.split("\n"), 1):
        m = EXAMPLE.match(line)
        if m:
            yield Block(path, n, "example", [m.group(1)])


class Runner:
    def __init__(self, build, cc, cxx, link_flags=()):
        self.build = os.path.abspath(build)
        self.cc, self.cxx = cc, cxx
        self.link_flags = list(link_flags)
        self.failures = []
        self.counts = {}

    def fail(self, block, message):
        self.failures.append(f"{block.where}: {message}")

    def sandbox(self):
        root = tempfile.mkdtemp(prefix="fwdocs-")
        os.symlink(self.build, os.path.join(root, "build"))
        os.mkdir(os.path.join(root, "home"), 0o700)
        env = dict(os.environ)
        env.update(
            FWCAPI_HOME=os.path.join(root, "home"),
            FWCAPI_DIALOGS="none",
            HOME=root,
            XDG_DATA_HOME=os.path.join(root, "xdg-data"),
            XDG_CONFIG_HOME=os.path.join(root, "xdg-config"),
            PATH=os.path.join(self.build, "bin") + os.pathsep + env.get("PATH", ""),
            LC_ALL="C.UTF-8",
        )
        for name in ("FWCAPI_LIBRARY", "FWCAPI_STORAGE_READONLY", "FWCAPI_CODEPAGE"):
            env.pop(name, None)
        return root, env

    def shell(self, script, root, env):
        return subprocess.run(
            ["bash", "-eo", "pipefail", "-c", script],
            cwd=root,
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            timeout=TIMEOUT,
        )

    def run(self, block):
        kind = block.info.split()[0] if block.info else ""
        if "illustration" in block.info.split(":")[0].split():
            reason = block.info.split(":", 1)[1].strip() if ":" in block.info else ""
            if not reason:
                self.fail(block, "an illustration must say why it cannot run ('LANG illustration: WHY')")
            self.count("illustration")
            return
        handler = {
            "sh": self.run_sh,
            "console": self.run_console,
            "c": self.run_c,
            "text": None,
            "example": self.run_example,
        }.get(kind, "unknown")
        if handler == "unknown":
            self.fail(
                block,
                f"unmarked block (info string {block.info!r}): mark it sh, console, c, "
                "text or 'LANG illustration: WHY'",
            )
            return
        self.count(block.info if kind == "c" else kind)
        if handler is None:
            return
        root, env = self.sandbox()
        try:
            handler(block, root, env)
        except subprocess.TimeoutExpired:
            self.fail(block, f"did not finish within {TIMEOUT} s")
        finally:
            shutil.rmtree(root, ignore_errors=True)

    def count(self, kind):
        self.counts[kind] = self.counts.get(kind, 0) + 1

    def run_sh(self, block, root, env):
        r = self.shell("\n".join(block.body), root, env)
        if r.returncode != 0:
            self.fail(block, f"exit status {r.returncode}:\n{r.stdout.decode(errors='replace')}")

    def run_console(self, block, root, env):
        steps = []  # (command, expected lines)
        pending = None
        for line in block.body:
            if pending is not None and pending.endswith("\\"):
                pending = pending + "\n" + line
                steps[-1] = (pending, [])
                continue
            if line.startswith("$ "):
                pending = line[2:]
                steps.append((pending, []))
            elif steps:
                pending = None
                steps[-1][1].append(line)
            else:
                self.fail(block, "a console block starts with a `$ ` command line")
                return
        for command, expected in steps:
            r = self.shell(command, root, env)
            got = r.stdout.decode(errors="replace").rstrip("\n").split("\n")
            if got == [""]:
                got = []
            if not matches(expected, got):
                diff = "\n".join(difflib.unified_diff(expected, got, "the doc shows", "it prints", lineterm=""))
                self.fail(block, f"`{command}` prints something else:\n{diff}")
                return

    def run_c(self, block, root, env):
        include = os.path.join(self.build, "gen", "include")
        lib = os.path.join(self.build, "lib")
        source = "\n".join(block.body) + "\n"
        declarations = "declarations" in block.info.split()
        if declarations:
            source = "#include <fenwickatlv2/fwcapi.h>\n" + source
        for lang, compiler, std in (("c", self.cc, "-std=c11"), ("c++", self.cxx, "-std=c++20")):
            src = os.path.join(root, "example." + ("c" if lang == "c" else "cpp"))
            with open(src, "w", encoding="utf-8") as f:
                f.write(source)
            exe = os.path.join(root, "example-" + lang.replace("+", "x"))
            cmd = [compiler, std, "-Wall", "-Wextra", "-Werror", "-pedantic", "-I", include]
            if declarations:
                cmd += ["-fsyntax-only", src]
            else:
                cmd += [src, "-o", exe, "-L", lib, "-lFenwickATLv2", "-Wl,-rpath," + lib] + self.link_flags
            r = subprocess.run(cmd, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
            if r.returncode != 0:
                self.fail(block, f"does not compile as {lang}:\n{r.stdout.decode(errors='replace')}")
                continue
            if declarations:
                continue
            r = subprocess.run([exe], cwd=root, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
            if r.returncode != 0:
                self.fail(block, f"built as {lang}, exits {r.returncode}:\n{r.stdout.decode(errors='replace')}")

    def run_example(self, block, root, env):
        command = block.body[0]
        words = [w for w in command.split()[2:] if not w.startswith("--")]
        method = words[0] if words else ""
        with open(os.path.join(root, "order.txt"), "w") as f:
            f.write("buy 1000 shares\n")
        r = subprocess.run(
            ["bash", "-c", command], cwd=root, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT
        )
        out = r.stdout.decode(errors="replace").strip()
        try:
            answer = json.loads(out)
        except ValueError:
            answer = None
        if r.returncode != 0 or not isinstance(answer, dict) or answer.get("method") != method:
            self.fail(
                block,
                f"`{command}` is not accepted (exit status {r.returncode}):\n{out}\n{r.stderr.decode(errors='replace')}",
            )


def matches(expected, got):
    """Line by line; a line `...` in the doc matches any run of lines."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[i:]) for i in range(len(got) + 1))
    return bool(got) and expected[0] == got[0] and matches(expected[1:], got[1:])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source", required=True, help="the repository")
    ap.add_argument("--build", required=True, help="the build tree (bin/, lib/, gen/include/)")
    ap.add_argument("--cc", default=os.environ.get("CC", "cc"))
    ap.add_argument("--cxx", default=os.environ.get("CXX", "c++"))
    ap.add_argument("--link-flag", action="append", default=[], help="for the C examples (a sanitizer build)")
    ap.add_argument("files", nargs="*", help="markdown files (default: README.md and docs/*.md)")
    args = ap.parse_args()

    files = args.files or [os.path.join(args.source, "README.md")] + sorted(
        glob.glob(os.path.join(args.source, "docs", "*.md"))
    )
    runner = Runner(args.build, args.cc, args.cxx, args.link_flag)
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        shown = os.path.relpath(path, args.source)
        for block in list(blocks_of(shown, text)) + list(examples_of(shown, text)):
            runner.run(block)
    print(", ".join(f"{n} {k}" for k, n in sorted(runner.counts.items())))
    for failure in runner.failures:
        print("FAIL " + failure)
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
