#!/usr/bin/env python3
"""Reads a message the compose window stored, with Python's email package.

usage: check_compose_with_python.py MESSAGE.eml TEXT_HEX... NAME_HEX

Every TEXT (UTF-8, hex-encoded) must appear in the plain-text body and in the
HTML body once its character references are resolved; NAME must be the name
of an attachment. Exit status 0 when all holds."""
import codecs
import email
import html
import sys
from email import policy

# The builder declares GB 2312 text by the name CN-GB, which Python does not
# know under that name.
codecs.register(lambda name: codecs.lookup("gb2312") if name in ("cn_gb", "cn-gb") else None)


def main():
    path = sys.argv[1]
    texts = [bytes.fromhex(h).decode("utf-8") for h in sys.argv[2:-1]]
    name = bytes.fromhex(sys.argv[-1]).decode("utf-8")
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    problems = []
    if msg.defects:
        problems.append("defects: %r" % msg.defects)
    plain = msg.get_body(preferencelist=("plain",))
    page = msg.get_body(preferencelist=("html",))
    if plain is None or page is None:
        problems.append("no plain or no HTML body")
    else:
        plain_text = plain.get_content()
        page_text = html.unescape(page.get_content())
        for t in texts:
            if t not in plain_text:
                problems.append("plain body lacks %r: %r" % (t, plain_text))
            if t not in page_text:
                problems.append("HTML body lacks %r: %r" % (t, page_text))
        if page.get_content_charset() != "utf-8":
            problems.append("HTML charset %r" % page.get_content_charset())
    names = [p.get_filename() for p in msg.iter_attachments()]
    if name not in names:
        problems.append("attachments %r lack %r" % (names, name))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
