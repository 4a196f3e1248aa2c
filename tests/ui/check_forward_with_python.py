#!/usr/bin/env python3
"""Reads a forward sent as an attachment with Python's email package: the
outer subject, the attached part's type, and the forwarded message inside it
(sender, subject, id, text, files), lines joined by "|".

usage: check_forward_with_python.py MESSAGE.eml"""
import email
import sys
from email import policy


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy.default)
    defects = len(msg.defects)
    print("subject: %s" % msg["subject"])
    attached = [p for p in msg.walk() if p.get_content_type() == "message/rfc822"]
    print("attached: %s" % (attached[0].get_content_type() if attached else None))
    if not attached:
        return 1
    inner = attached[0].get_payload()[0]
    defects += sum(len(p.defects) for p in inner.walk())
    print("inner from: %s" % inner["from"])
    print("inner subject: %s" % inner["subject"])
    print("inner message-id: %s" % inner["message-id"])
    text = inner.get_body(preferencelist=("plain",)).get_content()
    print("inner text: %s" % "|".join(text.splitlines()))
    for part in inner.iter_attachments():
        print("inner file: %s %s" % (part.get_filename(), "|".join(part.get_content().decode().split("\n"))))
    print("defects: %d" % defects)
    return 0


if __name__ == "__main__":
    sys.exit(main())
