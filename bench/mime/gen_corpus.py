#!/usr/bin/env python3
"""Generates the MIME benchmark corpora with Python's email package, seeded so
that every run makes the same bytes.

    gen_corpus.py OUT_DIR

OUT_DIR/mixed/*.eml: 2,000 messages (plain, alternative, mixed with
attachments, related with cid images, attached messages; quoted-printable
and base64; RFC 2047 headers in several charsets), a few of them large.
OUT_DIR/large/*.eml: 20 messages of 5-20 MB.
"""
import os
import random
import sys
from email.headerregistry import Address
from email.message import EmailMessage
from email.policy import SMTP

SEED = 20261205
WORDS = ("the report meeting budget plan team review draft final schedule invoice "
         "customer project update question answer tomorrow today office travel").split()
NAMES = {
    "utf-8": ["Jörg Müller", "Zoë Ångström", "Иван Петров", "山田 太郎", "Łukasz Żółw"],
    "iso-8859-1": ["José García", "Françoise Dubois", "Søren Kierkegård"],
    "koi8-r": ["Ольга Смирнова", "Дмитрий Орлов"],
    "windows-1251": ["Сергей Иванов", "Анна Кузнецова"],
    "iso-8859-2": ["Václav Dvořák", "Zuzana Nováková"],
    "iso-2022-jp": ["佐藤 花子", "鈴木 一郎"],
}
SUBJECTS = {
    "utf-8": ["Grüße aus Köln", "Отчёт за квартал", "会議の予定", "Café ☕ tomorrow"],
    "iso-8859-1": ["Réunion à Paris", "Año nuevo, señor"],
    "koi8-r": ["Привет из Москвы", "Счёт на оплату"],
    "windows-1251": ["Новый проект", "Вопрос по договору"],
    "iso-8859-2": ["Žádost o schůzku", "Cześć, co słychać"],
    "iso-2022-jp": ["お疲れ様です", "資料の送付"],
}

rnd = random.Random(SEED)


def words(n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def paragraph_text(size, accents):
    out = []
    total = 0
    while total < size:
        line = words(rnd.randint(6, 14))
        if accents and rnd.random() < 0.3:
            line += " " + rnd.choice(["Grüße", "naïve café", "Ωμέγα", "Привет", "日本語"])
        if rnd.random() < 0.1:
            line += " " + "x" * rnd.randint(80, 200)  # long lines for soft breaks
        out.append(line)
        total += len(line) + 1
    return "\n".join(out) + "\n"


def html_of(text, cids=()):
    body = "".join(f"<p>{line}</p>\n" for line in text.splitlines())
    imgs = "".join(f'<img src="cid:{c}">\n' for c in cids)
    return f"<html><head><meta charset=\"utf-8\"></head><body>\n{body}{imgs}</body></html>\n"


def headers(msg):
    cs = rnd.choice(list(NAMES))
    name = rnd.choice(NAMES[cs])
    msg["From"] = Address(name, "sender", "example.org")
    msg["To"] = Address("Bob", "bob", "example.net")
    subj_cs = rnd.choice(list(SUBJECTS))
    msg["Subject"] = rnd.choice(SUBJECTS[subj_cs]) + " " + words(rnd.randint(1, 5))
    msg["Date"] = "Sat, 05 Dec 2026 09:04:05 +0100"
    msg["Message-ID"] = f"<{rnd.getrandbits(64):x}@example.org>"


def text_part(msg, size):
    text = paragraph_text(size, accents=True)
    cte = rnd.choice(["quoted-printable", "base64", "quoted-printable", "8bit"])
    msg.set_content(text, charset="utf-8", cte=cte)
    return text


def attach(msg, size, kind=None):
    kind = kind or rnd.choice(["pdf", "zip", "jpg", "doc"])
    types = {"pdf": ("application", "pdf"), "zip": ("application", "zip"),
             "jpg": ("image", "jpeg"), "doc": ("application", "msword")}
    mt, st = types[kind]
    msg.add_attachment(rnd.randbytes(size), maintype=mt, subtype=st,
                       filename=f"{words(2).replace(' ', '_')}.{kind}")


def make_plain(size):
    m = EmailMessage()
    headers(m)
    text_part(m, size)
    return m


def make_alternative(size):
    m = EmailMessage()
    headers(m)
    text = text_part(m, size)
    m.add_alternative(html_of(text), subtype="html",
                      cte=rnd.choice(["quoted-printable", "base64"]))
    return m


def make_mixed(size, attachments):
    m = make_alternative(size)
    for a in attachments:
        attach(m, a)
    return m


def make_related(size, images):
    m = EmailMessage()
    headers(m)
    text = paragraph_text(size, accents=True)
    m.set_content(text, cte="quoted-printable")
    cids = [f"img{i}.{rnd.getrandbits(32):x}@example.org" for i in range(len(images))]
    m.add_alternative(html_of(text, cids), subtype="html", cte="quoted-printable")
    html = m.get_payload()[1]
    for cid, n in zip(cids, images):
        html.add_related(rnd.randbytes(n), maintype="image", subtype="png",
                         cid=f"<{cid}>", filename=cid.split("@")[0] + ".png")
    return m


def make_forward(size):
    inner = make_mixed(size, [rnd.randint(2000, 60000)])
    m = EmailMessage()
    headers(m)
    m.set_content("Forwarded message below.\n" + paragraph_text(500, False))
    m.add_attachment(inner)
    return m


def write(folder, i, msg):
    with open(os.path.join(folder, f"{i:05d}.eml"), "wb") as f:
        f.write(msg.as_bytes(policy=SMTP))


def main():
    out = sys.argv[1]
    mixed = os.path.join(out, "mixed")
    large = os.path.join(out, "large")
    os.makedirs(mixed, exist_ok=True)
    os.makedirs(large, exist_ok=True)
    for i in range(2000):
        r = rnd.random()
        if i % 400 == 7:
            m = make_mixed(rnd.randint(5000, 50000),
                           [rnd.randint(2_000_000, 6_000_000) for _ in range(2)])
        elif r < 0.30:
            m = make_plain(rnd.randint(500, 20000))
        elif r < 0.55:
            m = make_alternative(rnd.randint(1000, 30000))
        elif r < 0.80:
            m = make_mixed(rnd.randint(1000, 20000),
                           [rnd.randint(10_000, 400_000) for _ in range(rnd.randint(1, 2))])
        elif r < 0.93:
            m = make_related(rnd.randint(1000, 10000),
                             [rnd.randint(5_000, 100_000) for _ in range(rnd.randint(1, 3))])
        else:
            m = make_forward(rnd.randint(1000, 10000))
        write(mixed, i, m)
    for i in range(20):
        target = rnd.randint(5_000_000, 20_000_000)
        text = rnd.randint(200_000, 1_500_000)
        n = rnd.randint(1, 4)
        per = max(1, int((target - 2 * text) * 0.75 / n))
        m = make_mixed(text, [per] * n)
        write(large, i, m)


if __name__ == "__main__":
    main()
