#!/usr/bin/env python3
"""Every command the READMEs show works as written, as far as a test can try it without doing its
job: the programs and scripts they name exist (scripts with a "#!" line, answering --help with
exit 0), the presets exist, a ctest line run from the source root (with -N) finds tests and
leaves no Testing/ folder there, a build program shown with --help answers it, and every other
command is on the PATH.

    tests/readme_commands_test.py [SOURCE_DIR]

Exit 0 when every command holds, 1 with one line per failure on stderr."""
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
    print(__doc__)
    sys.exit(0)
root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1]).resolve()
presets = {p["name"] for p in json.loads((root / "CMakePresets.json").read_text())["configurePresets"]}
# Commands a README shows that are not paths; anything else in a code block is code, not a command.
TOOLS = {"ctest", "cmake", "cpack", "openssl", "vexcli", "cp", "ln", "mkdir", "dpkg", "apt", "apt-get",
         "update-ca-certificates", "systemctl", "ip", "ping", "sudo"}


def readmes():
    out = subprocess.run(["git", "ls-files", "*README.md"], cwd=root, capture_output=True, text=True).stdout.split()
    return [root / f for f in out if "node_modules" not in f] or sorted(root.glob("**/README.md"))


def commands(path):
    """(line number, argv) of each command in the indented code blocks of a README."""
    lines = path.read_text().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        start = i
        if re.match(r"^ {4,}\S", line) and (i == 0 or not lines[i - 1].strip() or re.match(r"^ {4,}\S", lines[i - 1])):
            text = line
            while text.endswith("\\") and i + 1 < len(lines):
                i += 1
                text = text[:-1] + " " + lines[i].strip()
            try:
                argv = shlex.split(text, comments=True)
            except ValueError:
                argv = []
            if argv and ("/" in argv[0] and not argv[0].startswith(("@", "<")) or argv[0] in TOOLS):
                yield start + 1, argv
        i += 1


def run(argv, **kw):
    return subprocess.run(argv, cwd=root, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL, **kw)


def check(argv):
    """None when the command holds, else why not."""
    prog = argv[0]
    if prog == "sudo":
        argv = argv[1:]
        prog = argv[0]
    if prog == "ctest":
        had_testing = (root / "Testing").exists()
        p = run(argv + ["-N"])
        made = not had_testing and (root / "Testing").exists()
        if made:
            shutil.rmtree(root / "Testing", ignore_errors=True)
        found = re.search(r"Total Tests: (\d+)", p.stdout)
        if p.returncode != 0 or not found or int(found.group(1)) == 0:
            return "finds no test from the source root: " + (p.stdout + p.stderr).strip()[-300:]
        if made:
            return "leaves a Testing/ folder in the source root"
        return None
    if prog == "cmake":
        named = [argv[i + 1] for i, a in enumerate(argv[:-1]) if a == "--preset"]
        bad = [n for n in named if n not in presets]
        return "no preset " + ", ".join(bad) if bad else None
    if prog == "vexcli":  # what the installation puts on the PATH
        prog = "build/default/cli/vexcli"
        argv = [prog] + argv[1:]
    if "/" not in prog:
        return None if shutil.which(prog) else prog + " is not installed (tools/install-deps)"
    path = root / prog
    build = re.match(r"build/([^/]+)/", prog)
    if build and not (root / "build" / build.group(1)).is_dir():
        return None if build.group(1) in presets else "no preset " + build.group(1)
    if not path.is_file() or not os.access(path, os.X_OK):
        return prog + " does not exist or cannot be run"
    if build:
        if argv[1:] == ["--help"]:
            # The help's exit status is the program's own (vexcli ends its help with 342).
            with tempfile.TemporaryDirectory() as home:
                p = run(argv, env=dict(os.environ, HOME=home))
            if not 0 <= p.returncode < 128 or "usage" not in (p.stdout + p.stderr).lower():
                return "--help gives exit %d and %r" % (p.returncode, (p.stdout + p.stderr)[:200])
        return None
    head = path.read_bytes()[:4096]
    if not head.startswith(b"#!"):
        return prog + " has no #! line: a shell would run it as a shell script"
    if b"--help" not in path.read_bytes() and b"argparse" not in path.read_bytes():
        return prog + " takes no --help (it would run with it as an argument)"
    p = run([str(path), "--help"])
    if p.returncode != 0 or not (p.stdout + p.stderr).strip():
        return "%s --help gives exit %d and %r" % (prog, p.returncode, (p.stdout + p.stderr)[:200])
    return None


failures = []
count = 0
for readme in readmes():
    for number, argv in commands(readme):
        count += 1
        why = check(argv)
        if why:
            failures.append("%s:%d: %s: %s" % (readme.relative_to(root), number, " ".join(argv), why))
for f in failures:
    print(f, file=sys.stderr)
print("README commands: %d hold, %d do not" % (count - len(failures), len(failures)))
sys.exit(1 if failures or count == 0 else 0)
