#!/usr/bin/env python3
"""Reads a message we built with Python's email package and checks that it
finds the subject, sender, bodies, logo and attached file we put in.
Usage: check_with_python.py MESSAGE ATTACHED_FILE TEXT_HEX FILENAME_HEX"""
import email
import email.policy
import sys

eml, attached, text_hex, name_hex = sys.argv[1:5]
text = bytes.fromhex(text_hex).decode("utf-8")
name = bytes.fromhex(name_hex).decode("utf-8")
with open(eml, "rb") as f:
    msg = email.message_from_bytes(f.read(), policy=email.policy.default)
with open(attached, "rb") as f:
    file_bytes = f.read()

problems = []


def check(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")


check("subject", str(msg["Subject"]), "Re: the plan, again")
check("from name", msg["From"].addresses[0].display_name, "Ann Müller")
check("from address", msg["From"].addresses[0].addr_spec, "ann@example.org")
check("defects", [p.defects for p in msg.walk() if p.defects], [])

parts = [p for p in msg.walk() if not p.is_multipart()]
check("part types", [p.get_content_type() for p in parts],
      ["text/plain", "text/html", "image/jpeg", "application/pdf"])
plain, html, logo, pdf = parts
# The CR LF before a delimiter belongs to the delimiter (RFC 2046).
check("plain", plain.get_content().replace("\r\n", "\n"), text + "\nsecond line")
check("html", html.get_content().replace("\r\n", "\n").lstrip("\ufeff"),
      f'<html><body><p>{text}</p><img src="cid:logo.jpg"></body></html>')
check("logo id", logo["Content-ID"], "logo.jpg")
check("logo bytes", logo.get_content(), b"\xff\xd8\xff\xe0 jpeg")
check("file name", pdf.get_filename(), name)
check("file bytes", pdf.get_content(), file_bytes)
check("attachment", pdf.get_content_disposition(), "attachment")
check("structure", [p.get_content_type() for p in msg.walk() if p.is_multipart()],
      ["multipart/mixed", "multipart/related", "multipart/alternative"])

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
