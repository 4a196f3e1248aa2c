#!/usr/bin/env python3
"""Prints the sender and recipients of a stored message as Python's email
package reads them (names decoded), and whether the hidden recipient shows
anywhere in it.

usage: check_recipients_with_python.py MESSAGE.eml"""
import email
import sys
from email import policy


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=policy.default)
    for name in ("from", "to", "cc", "bcc"):
        print("%s: %s" % (name, msg[name]))
    print("hidden anywhere: %s" % (b"hidden" in raw.lower()))
    return 1 if msg.defects else 0


if __name__ == "__main__":
    sys.exit(main())
