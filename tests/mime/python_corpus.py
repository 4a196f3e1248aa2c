#!/usr/bin/env python3
"""Writes seeded messages made by Python's email package, and beside each one
what Python's own parser decodes from it, for the reader's test to compare.

    python_corpus.py OUT_DIR COUNT

OUT_DIR/NNN.eml, and OUT_DIR/NNN.parts: one line per leaf part (attached
messages count as leaves): "type/subtype<TAB>filename<TAB>payload file", the
payload file holding the decoded bytes ("-" for attached messages)."""
import os
import random
import sys
from email.message import EmailMessage
from email.policy import SMTP

out, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(4711)
TEXTS = ["Grüße aus Köln", "Привет, как дела?", "naïve café", "plain ascii only",
         "日本語のテキスト", "Ωμέγα and ∑ sums", "x" * 200 + " long line", "tab\there = sign"]
CHARSETS = ["utf-8", "iso-8859-1", "koi8-r", "windows-1251", "iso-8859-7", "shift_jis"]


def text():
    return "\n".join(rnd.choice(TEXTS) for _ in range(rnd.randint(1, 30))) + "\n"


def body(msg):
    t = text()
    cs = rnd.choice(CHARSETS)
    try:
        t.encode(cs)
    except UnicodeEncodeError:
        cs = "utf-8"
    msg.set_content(t, charset=cs, cte=rnd.choice(["quoted-printable", "base64", "8bit"]))
    if rnd.random() < 0.6:
        msg.add_alternative("<html><body><p>" + t.replace("\n", "<br>") + "</p></body></html>\n",
                            subtype="html", cte=rnd.choice(["quoted-printable", "base64"]))


def build(depth=0):
    m = EmailMessage()
    m["From"] = "Ann <ann@example.org>"
    m["Subject"] = rnd.choice(TEXTS)[:40]
    body(m)
    if rnd.random() < 0.4:
        html = m.get_payload()[1] if m.is_multipart() else None
        if html is not None:
            html.add_related(rnd.randbytes(rnd.randint(0, 3000)), maintype="image",
                             subtype="png", cid=f"<img{rnd.randint(0, 999)}@x>", filename="i.png")
    for _ in range(rnd.randint(0, 3)):
        name = rnd.choice(["report.pdf", "plan (final).zip", "données.bin", "a b.txt"])
        m.add_attachment(rnd.randbytes(rnd.randint(0, 20000)), maintype="application",
                         subtype="octet-stream", filename=name)
    if depth == 0 and rnd.random() < 0.15:
        m.add_attachment(build(1))
    return m


def leaves(part):
    if part.get_content_type() == "message/rfc822":
        yield part
    elif part.is_multipart():
        for p in part.get_payload():
            yield from leaves(p)
    else:
        yield part


os.makedirs(out, exist_ok=True)
for i in range(count):
    raw = build().as_bytes(policy=SMTP)
    with open(os.path.join(out, f"{i:03d}.eml"), "wb") as f:
        f.write(raw)
    parsed = __import__("email").message_from_bytes(raw, policy=SMTP)
    lines = []
    for k, p in enumerate(leaves(parsed)):
        payload = "-"
        if p.get_content_type() != "message/rfc822":
            payload = f"{i:03d}.{k}.bin"
            with open(os.path.join(out, payload), "wb") as f:
                f.write(p.get_payload(decode=True) or b"")
        lines.append(f"{p.get_content_type()}\t{p.get_filename() or ''}\t{payload}\n")
    with open(os.path.join(out, f"{i:03d}.parts"), "w", encoding="utf-8") as f:
        f.writelines(lines)
