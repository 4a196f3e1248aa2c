#!/usr/bin/env python3
"""Writes a realistic mailbox for the try mode into a Maildir's new/ folder.

    mailbox.py MAILDIR [OWNER_UID OWNER_GID]

A few dozen messages from several senders: plain and HTML, embedded images,
attachments, non-Latin text, a conversation of several replies, a link whose
text names another address than it leads to, and mail from the one sender the
try store already has in its address book. Some messages carry the findings of
the try servers' own check (Authentication-Results of "mx.test", the id the
try account trusts): the club's mail is verified, the fraudulent one failed,
and one message comes from an address that only looks like Alice's.
"""
import email.policy
import email.utils
import os
import struct
import sys
import time
import zlib
from email.message import EmailMessage

ME = "Robin Newcomer <you@wendrisk.test>"
ALICE = "Alice Archer <alice@archer.example>"
BORIS = "Boris Petrov <boris@petrov.example>"
ELENI = "Ελένη Παπαδοπούλου <eleni@athens.example>"
WEI = "陈伟 <wei.chen@beijing.example>"
SHOP = "Garden & Home Weekly <news@gardenhome.example>"
BANK = "Account Security <security@secure-bank-alerts.example>"
CLUB = "Riverside Cycling Club <hello@riverside-cycling.example>"
ALICE_LOOKALIKE = "Alice Archer <alice@archerr.example>"

# What the try servers' check found ("mx.test" is the try account's server).
VERIFIED = ("mx.test; spf=pass smtp.mailfrom=riverside-cycling.example;"
            " dkim=pass header.d=riverside-cycling.example header.s=mail; dmarc=pass header.from=riverside-cycling.example")
FAILED = ("mx.test; spf=fail smtp.mailfrom=203.0.113.77; dkim=none;"
          " dmarc=fail (p=reject) header.from=secure-bank-alerts.example")
UNSIGNED = "mx.test; spf=pass smtp.mailfrom=archerr.example; dkim=none; dmarc=none"


def png(width, height, colour_at):
    """A small true-colour PNG drawn by colour_at(x, y) -> (r, g, b)."""
    rows = b"".join(
        b"\x00" + b"".join(bytes(colour_at(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def banner(r, g, b):
    return png(480, 90, lambda x, y: (min(255, r + y), min(255, g + x // 8), b))


def tile(r, g, b):
    return png(140, 100, lambda x, y: (r if (x // 20 + y // 20) % 2 else r // 2, g, b if y > 50 else b // 2))


def message(sender, to, subject, when, text=None, html=None, images=(), files=(), reply_to=None, auth=None):
    m = EmailMessage(policy=email.policy.SMTP)
    if auth is None and sender == CLUB:
        auth = VERIFIED
    if auth:
        # The receiving server writes its findings above everything else.
        m["Authentication-Results"] = auth
    m["From"] = sender
    m["To"] = to
    m["Subject"] = subject
    m["Date"] = email.utils.formatdate(when, localtime=True)
    m["Message-ID"] = email.utils.make_msgid(domain=sender.split("@")[-1].rstrip(">"))
    if reply_to:
        m["In-Reply-To"] = reply_to
    if html is None:
        m.set_content(text)
    else:
        m.set_content(text or "This message is best read as HTML.")
        m.add_alternative(html, subtype="html")
        if images:
            related = m.get_payload()[1]
            for cid, data in images:
                related.add_related(data, "image", "png", cid=f"<{cid}>", filename=cid)
    for name, maintype, subtype, data in files:
        m.add_attachment(data, maintype=maintype, subtype=subtype, filename=name)
    # Most mailers name a part in its Content-Type as well as its disposition.
    for part in m.walk():
        if part.get_filename():
            part.set_param("name", part.get_filename())
    return m


def newsletter(when, issue):
    rows = "".join(
        f"""<tr><td style="padding:8px"><img src="cid:tile{i}.png" width="140" height="100" alt=""></td>
<td style="padding:8px;font-family:Georgia,serif"><h3 style="margin:0;color:#2d5a27">{title}</h3>
<p style="margin:4px 0;color:#444">{blurb}</p></td></tr>"""
        for i, (title, blurb) in enumerate([
            ("Winter pruning, step by step", "Which shrubs to cut back now, and which to leave until spring."),
            ("Five herbs for the kitchen sill", "Basil, chives, parsley, mint and thyme: light, water, harvest."),
            ("Compost that does not smell", "The balance of green and brown, and why turning matters."),
        ]))
    html = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Garden &amp; Home Weekly</title>
<link rel="stylesheet" href="https://tracker.gardenhome.example/style.css"></head>
<body style="margin:0;background:#f4f1ea">
<table width="100%" cellpadding="0" cellspacing="0"><tr><td align="center">
<table width="600" style="background:#fff;border:1px solid #ddd">
<tr><td colspan="2"><img src="cid:banner.png" width="600" height="110" alt="Garden &amp; Home"></td></tr>
<tr><td colspan="2" style="padding:12px;font-family:Arial,sans-serif">
<h2 style="color:#2d5a27">Issue {issue}: the quiet season</h2>
<p>Dear reader, the beds are bare but the work goes on. This week: pruning, herbs and compost.</p></td></tr>
{rows}
<tr><td colspan="2" style="padding:12px;font:12px Arial;color:#888">You receive this because you subscribed.
<a href="https://gardenhome.example/unsubscribe">Unsubscribe</a>
<img src="https://tracker.gardenhome.example/open.gif?id=8812" width="1" height="1"></td></tr>
</table></td></tr></table></body></html>"""
    images = [("banner.png", banner(40, 110, 60))] + [(f"tile{i}.png", tile(60 + 60 * i, 140, 90)) for i in range(3)]
    return message(SHOP, ME, f"Garden & Home Weekly, issue {issue}", when,
                   text="Garden & Home Weekly: pruning, herbs and compost.", html=html, images=images)


def build(now):
    day = 86400
    out = []
    # One correspondent already in the address book: straight to the In Box.
    # It goes last, so that it is the newest in the In Box after a check.
    welcome = message(ALICE, ME, "Welcome to the team!", now - 9 * day,
                      text="Hi Robin,\n\nwelcome aboard. The plan for the spring release is attached;\n"
                           "have a look before Monday's meeting.\n\nAlice\n",
                      html="""<html><body style="font-family:Arial,sans-serif;color:#222">
<p>Hi Robin,</p>
<p><b>welcome aboard!</b> Here is the team at Friday's kick-off:</p>
<p><img src="cid:team.png" width="480" height="90" alt="The team"></p>
<p>The plan for the spring release is attached. The first weeks:</p>
<table border="1" cellpadding="5" style="border-collapse:collapse">
<tr style="background:#e3ecf7"><th>Week</th><th>Task</th><th>Owner</th></tr>
<tr><td>1</td><td>Kick-off</td><td>Alice</td></tr>
<tr><td>2</td><td>Design review</td><td>Boris</td></tr>
<tr><td>3</td><td style="color:#b00020">First build</td><td>Robin</td></tr></table>
<p>Have a look before <i>Monday's meeting</i>.</p>
<p>Alice</p></body></html>""",
                      images=[("team.png", banner(60, 90, 160))],
                      files=[("Spring plan.csv", "text", "csv",
                              b"week,task,owner\n1,kick-off,Alice\n2,design review,Boris\n3,first build,Robin\n")])
    # A conversation of several replies.
    thread = "Tuesday's meeting"
    prev = message(BORIS, ME, thread, now - 6 * day,
                   text="Robin, can we move Tuesday's meeting to 14:00? Boris\n")
    out.append(prev)
    for i, (who, body) in enumerate([
        (ME, "Fine by me. Robin\n\n> can we move Tuesday's meeting to 14:00?\n"),
        (BORIS, "Great, 14:00 it is. I'll book room 3.\n"),
        (ME, "Thanks. I'll bring the figures.\n"),
        (BORIS, "Room 3 is taken, we're in room 5 instead.\n"),
    ]):
        to = BORIS if who == ME else ME
        prev = message(who, to, "Re: " + thread, now - (5 - i) * day, text=body, reply_to=prev["Message-ID"])
        if who != ME:
            out.append(prev)
    # Non-Latin text.
    out.append(message(ELENI, ME, "Καλημέρα από την Αθήνα", now - 4 * day,
                       text="Γεια σου Robin,\n\nσου στέλνω τις φωτογραφίες από το συνέδριο.\n\nΕλένη\n",
                       files=[("συνέδριο.png", "image", "png", tile(200, 120, 40))]))
    out.append(message(WEI, ME, "会议纪要 — meeting notes", now - 3 * day,
                       text="Robin 你好，\n\n附件是今天会议的纪要。下周见！\n\n陈伟\n",
                       files=[("纪要.txt", "text", "plain", "一、项目进度\n二、下周计划\n".encode("utf-8"))]))
    # HTML newsletters with embedded images, tables, a remote style sheet and a tracking pixel.
    for n in range(4):
        out.append(newsletter(now - (8 - 2 * n) * day, 140 + n))
    # A link whose text names another address than the one it leads to.
    out.append(message(BANK, ME, "Action required: confirm your account", now - 2 * day, auth=FAILED,
                       text="Please confirm your account.",
                       html="""<html><body style="font-family:Arial"><p>Dear customer,</p>
<p>We noticed unusual activity. Please confirm your details within 24 hours at
<a href="http://203.0.113.77/secure/login.php">https://www.mybank.example/login</a>.</p>
<p>Security Team</p></body></html>"""))
    # A club's mail with an HTML body and an attachment.
    out.append(message(CLUB, ME, "Sunday ride: route and times", now - day,
                       text="Sunday ride at 9:00 from the bridge. Route attached.",
                       html="""<html><body><h2 style="color:#1565c0">Sunday ride</h2>
<table border="1" cellpadding="6" style="border-collapse:collapse">
<tr><th>Group</th><th>Start</th><th>Distance</th></tr>
<tr><td>Easy</td><td>9:00</td><td>35 km</td></tr>
<tr><td>Brisk</td><td>9:15</td><td>60 km</td></tr></table>
<p>See you at the bridge!</p></body></html>""",
                       files=[("route.gpx", "application", "gpx+xml",
                               b'<?xml version="1.0"?><gpx version="1.1"><trk><name>Sunday</name></trk></gpx>\n')]))
    # Everyday mail from the known correspondent and others, to make a list.
    for i in range(18):
        who = [ALICE, BORIS, CLUB, ALICE, ELENI, BORIS][i % 6]
        out.append(message(who, ME, f"Notes {i + 1}: {['budget', 'travel', 'schedule', 'review', 'ideas', 'lunch'][i % 6]}",
                           now - (30 - i) * day - i * 3600,
                           text=f"Message {i + 1} of the everyday pile.\n\nNothing urgent; read it when you like.\n"))
    # A sender who only looks like Alice, in place of one of Boris's notes.
    out[-1] = message(ALICE_LOOKALIKE, ME, "Spring plan: the invoice", now - 13 * day - 17 * 3600, auth=UNSIGNED,
                      text="Hi Robin,\n\nplease pay the attached invoice for the spring plan today.\n\nAlice\n")
    out.append(welcome)
    return out


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__)
    new = os.path.join(sys.argv[1], "new")
    os.makedirs(new, exist_ok=True)
    now = time.time()
    for i, m in enumerate(build(now)):
        path = os.path.join(new, f"{int(now)}.try{i:03d}.wendrisk")
        with open(path, "wb") as f:
            f.write(m.as_bytes())
        if len(sys.argv) == 4:
            os.chown(path, int(sys.argv[2]), int(sys.argv[3]))
    print(f"{i + 1} messages in {new}")


if __name__ == "__main__":
    main()
