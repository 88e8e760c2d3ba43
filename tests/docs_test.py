"""What the top-level documents say exists does: every fuzz target the build defines is named in
the README, and tools/install-deps installs only for parts that exist (a demo only with
tools/demo). Exit status 0 when they agree, 1 with the differences on stderr."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
readme = (root / "README.md").read_text()
problems = []

# Code folders are one or two levels deep (daemon, common/tunnel); build trees are not searched.
for cmake in sorted(list(root.glob("*/fuzz/CMakeLists.txt")) + list(root.glob("*/*/fuzz/CMakeLists.txt"))):
    for target in re.findall(r"add_executable\(\s*([A-Za-z0-9_]+)", cmake.read_text()):
        if f"`{target}`" not in readme:
            problems.append(f"README.md does not name the fuzz target {target} ({cmake.relative_to(root)})")

header = "".join(line for line in (root / "tools/install-deps").read_text().splitlines(True)[:3] if line.startswith("#"))
if re.search(r"\bdemo\b", header) and not (root / "tools/demo").exists():
    problems.append("tools/install-deps mentions a demo, but there is no tools/demo")

for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
