#!/usr/bin/env python3
"""Generates the MIME benchmark corpora with Python's email package, seeded so
that every run makes the same bytes.

    gen_corpus.py OUT_DIR

OUT_DIR/mixed/*.eml: 2,000 messages (plain, alternative, mixed with
attachments, related with cid images, attached messages; quoted-printable
and base64; RFC 2047 headers in several charsets), a few of them large.
OUT_DIR/large/*.eml: 20 messages of 5-20 MB.
OUT_DIR/hard/*.eml: 2,000 messages written by hand rather than by the email
package, as older and sloppier mailers write them: a third with bare LF line
ends; headers with encoded words (B and Q) and bodies in ISO-8859-1,
ISO-8859-2, KOI8-R, Shift_JIS and GB2312 (8bit, quoted-printable, base64);
plain, alternative, with attachments, and forwarded as message/rfc822; a few
large ones.
"""
import base64
import os
import quopri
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


# ---- the hard corpus ----

HARD = {
    "ISO-8859-1": ("réunion équipe façade Grüße Straße mañana niño über déjà naïve Köln señor año "
                   "français bientôt schön Zürich Ærø".split(),
                   ["José García", "Françoise Dubois", "Jürgen Groß"]),
    "ISO-8859-2": ("žádost schůzku příliš žluťoučký kůň úpěl ďábelské ódy zażółć gęślą jaźń "
                   "Łódź Kraków Dvořák tűzoltó".split(),
                   ["Václav Dvořák", "Zuzana Nováková", "Łukasz Wróbel"]),
    "KOI8-R": ("привет отчёт квартал договор встреча проект счёт оплата завтра сегодня "
               "команда бюджет Москва ёлка".split(),
               ["Ольга Смирнова", "Дмитрий Орлов", "Пётр Ёлкин"]),
    "Shift_JIS": ("会議 予定 資料 送付 お疲れ様です よろしく お願いします 明日 今日 確認 報告書 "
                  "プロジェクト 東京 ﾃｽﾄ".split(),
                  ["佐藤 花子", "鈴木 一郎", "山田 太郎"]),
    "GB2312": ("会议 报告 项目 预算 明天 今天 请 确认 团队 计划 客户 发票 北京 谢谢".split(),
               ["王 小明", "李 娜", "张 伟"]),
}
CJK = ("Shift_JIS", "GB2312")


def spell(cs):
    return cs if rnd.random() < 0.6 else cs.lower()


def hard_line(cs):
    native = HARD[cs][0]
    out = []
    for _ in range(rnd.randint(5, 12)):
        out.append(rnd.choice(native) if rnd.random() < 0.5 else rnd.choice(WORDS))
    sep = "" if cs in CJK and rnd.random() < 0.5 else " "
    line = sep.join(out)
    if rnd.random() < 0.1:
        line += " " + sep.join(rnd.choice(native) for _ in range(30))  # long: soft breaks
    return line


def hard_text(cs, size):
    lines, total = [], 0
    while total < size:
        line = hard_line(cs)
        lines.append(line)
        total += len(line.encode(cs)) + 1
    return "\n".join(lines) + "\n"


def encoded_words(text, cs):
    """text as encoded words of at most 75 characters, never splitting a character."""
    b = rnd.random() < 0.5 or cs in CJK
    name = spell(cs)

    def word(chars):
        raw = chars.encode(cs)
        if b:
            return f"=?{name}?B?{base64.b64encode(raw).decode()}?="
        q = "".join(chr(c) if (chr(c).isalnum() and c < 128) else "_" if c == 32 else f"={c:02X}" for c in raw)
        return f"=?{name}?Q?{q}?="

    words_out, chunk = [], ""
    for ch in text:
        if chunk and len(word(chunk + ch)) > 75:
            words_out.append(word(chunk))
            chunk = ""
        chunk += ch
    if chunk:
        words_out.append(word(chunk))
    return words_out


def hard_address(cs, user, domain):
    name = rnd.choice(HARD[cs][1])
    return " ".join(encoded_words(name, cs)) + f" <{user}@{domain}>"


def hard_headers(cs):
    subject = " ".join(rnd.choice(HARD[cs][0]) for _ in range(rnd.randint(2, 8)))
    ews = encoded_words(subject, cs)
    prefix = rnd.choice(["", "", "Re: ", "Fwd: ", "AW: "])
    # Long subjects fold between encoded words, as mailers do.
    subject_line = "Subject: " + prefix + "\n ".join(ews)
    if rnd.random() < 0.2:
        subject_line += f" [ticket {rnd.randint(1000, 9999)}]"
    other = rnd.choice(list(HARD))
    lines = [
        "From: " + hard_address(cs, "sender", "example.org"),
        "To: " + hard_address(other, "bob", "example.net") + ",\n " + hard_address(cs, "carol", "example.net"),
        subject_line,
        "Date: Sat, 05 Dec 2026 09:04:05 +0100",
        f"Message-ID: <{rnd.getrandbits(64):x}@example.org>",
        "MIME-Version: 1.0",
    ]
    return lines


def hard_body(raw, cte):
    """Transfer-encoded body lines of `raw` (bytes with \\n line ends)."""
    if cte == "base64":
        return base64.encodebytes(raw.replace(b"\n", b"\r\n")).decode().splitlines()
    if cte == "quoted-printable":
        return quopri.encodestring(raw).decode().splitlines()
    return raw.decode("latin-1").rstrip("\n").split("\n")  # 8bit: the bytes as they are


def hard_text_entity(cs, size, subtype="plain", extra=()):
    text = hard_text(cs, size)
    if subtype == "html":
        body = "".join(f"<p>{line}</p>\n" for line in text.splitlines())
        text = f"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset={cs}\"></head>" \
               f"<body>\n{body}</body></html>\n"
    cte = rnd.choice(["8bit", "quoted-printable", "base64", "8bit"])
    head = [f"Content-Type: text/{subtype}; charset=\"{spell(cs)}\"", f"Content-Transfer-Encoding: {cte}", *extra]
    return head, hard_body(text.encode(cs), cte)


def multipart(subtype, children):
    boundary = f"----=_Part_{rnd.getrandbits(48):x}"
    lines = []
    for head, body in children:
        lines += ["", f"--{boundary}", *head, "", *body]
    lines += [f"--{boundary}--", ""]
    return [f"Content-Type: multipart/{subtype};\n\tboundary=\"{boundary}\""], \
        ["This is a multi-part message in MIME format."] + lines


def hard_alternative(cs, size):
    return multipart("alternative", [hard_text_entity(cs, size), hard_text_entity(cs, size * 2, "html")])


def hard_attachment(size):
    kind, mt = rnd.choice([("pdf", "application/pdf"), ("jpg", "image/jpeg"), ("zip", "application/zip")])
    cs = rnd.choice(list(HARD))
    # Many mailers put an encoded word where RFC 2231 belongs.
    name = "".join(encoded_words(rnd.choice(HARD[cs][0]), cs)) + "." + kind
    head = [f"Content-Type: {mt};\n\tname=\"{name}\"", "Content-Transfer-Encoding: base64",
            f"Content-Disposition: attachment;\n\tfilename=\"{name}\""]
    return head, base64.encodebytes(rnd.randbytes(size)).decode().splitlines()


def hard_message(size, kind):
    cs = rnd.choice(list(HARD))
    head = hard_headers(cs)
    if kind == "plain":
        part = hard_text_entity(cs, size)
    elif kind == "alternative":
        part = hard_alternative(cs, size)
    elif kind == "mixed":
        first = hard_alternative(cs, size) if rnd.random() < 0.5 else hard_text_entity(cs, size)
        other = rnd.choice(list(HARD))
        text_file = hard_text_entity(other, rnd.randint(500, 5000), extra=["Content-Disposition: attachment"])
        attachments = [hard_attachment(rnd.randint(5_000, 150_000)) for _ in range(rnd.randint(1, 2))]
        part = multipart("mixed", [first, text_file, *attachments])
    elif kind == "large":
        part = multipart("mixed", [hard_alternative(cs, size)] +
                         [hard_attachment(rnd.randint(1_000_000, 3_000_000)) for _ in range(2)])
    else:  # forward
        inner_head, inner_body = hard_message(rnd.randint(1000, 8000), rnd.choice(["plain", "alternative"]))
        note = hard_text_entity(cs, 300)
        part = multipart("mixed", [note, (["Content-Type: message/rfc822", "Content-Disposition: inline"],
                                          inner_head + [""] + inner_body)])
    return head + part[0], part[1]


def write_hard(folder, i, head, body, eol):
    # Lines may hold folded headers: every line end becomes `eol`. Bodies are
    # str of the bytes (latin-1), none with a CR or LF of its own.
    text = "\n".join(head + [""] + body) + "\n"
    with open(os.path.join(folder, f"{i:05d}.eml"), "wb") as f:
        f.write(text.replace("\n", eol).encode("latin-1"))


def make_hard(out):
    hard = os.path.join(out, "hard")
    os.makedirs(hard, exist_ok=True)
    for i in range(2000):
        r = rnd.random()
        if i % 400 == 11:
            kind, size = "large", rnd.randint(20_000, 100_000)
        elif r < 0.35:
            kind, size = "plain", rnd.randint(500, 20000)
        elif r < 0.65:
            kind, size = "alternative", rnd.randint(1000, 15000)
        elif r < 0.85:
            kind, size = "mixed", rnd.randint(1000, 10000)
        else:
            kind, size = "forward", rnd.randint(500, 5000)
        head, body = hard_message(size, kind)
        # A third of the messages, and the large ones, with bare LF line ends.
        eol = "\n" if (i % 3 == 0 or kind == "large") else "\r\n"
        write_hard(hard, i, head, body, eol)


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
    # Last, so that the corpora above keep their bytes.
    make_hard(out)


if __name__ == "__main__":
    main()
