#!/usr/bin/env bash
# Every window class under ui/ (whatever derives from a Qt widget) has its line
# in docs/GLOSSARY.md, so a newcomer can find what a name stands for.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exec python3 - "$root" <<'PY'
import pathlib, re, sys
root = pathlib.Path(sys.argv[1])
widgets = {"QWidget", "QDialog", "QMainWindow", "QFrame", "QTableView", "QTreeView",
           "QListView", "QPlainTextEdit", "QTextEdit", "QTextBrowser", "QLineEdit",
           "QLabel", "QScrollArea", "QAbstractScrollArea", "QWebEngineView"}
decl = re.compile(r"^\s*class\s+(\w+)(?:\s+final)?\s*:\s*([^{]+)", re.M)
bases = {}
for f in sorted((root / "ui").rglob("*.[hc]*")):
    for name, rest in decl.findall(f.read_text(encoding="utf-8")):
        bases[name] = re.findall(r"(?:public|protected|private)\s+([\w:]+)", rest)
def is_window(name, seen=()):
    return any(b in widgets or (b in bases and b not in seen and is_window(b, seen + (name,)))
               for b in bases.get(name, []))
glossary = (root / "docs" / "GLOSSARY.md").read_text(encoding="utf-8")
named = set(re.findall(r"`(\w+)`", glossary))
missing = sorted(n for n in bases if is_window(n) and n not in named)
for n in missing:
    print(f"docs/GLOSSARY.md has no line for the window class {n}")
sys.exit(1 if missing else 0)
PY
