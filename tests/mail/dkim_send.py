#!/usr/bin/python3
"""Signs test messages with Python's dkim and sends them through the test
Postfix's port with the verifying milter (tests/net/mailservers.sh).

usage: dkim_send.py PORT KEYFILE SELECTOR DOMAIN
Sends three messages, each named by its subject:
  signed    signed by DOMAIN, unchanged
  altered   signed by DOMAIN, its body changed after signing
  forged    unsigned, carrying a made-up passing Authentication-Results
            field of the milter's own id
"""
import smtplib
import sys

import dkim

port, keyfile, selector, domain = sys.argv[1], sys.argv[2], sys.argv[3].encode(), sys.argv[4].encode()
key = open(keyfile, 'rb').read()


def message(subject, extra=b''):
    return (extra + b'From: Bank <info@' + domain + b'>\r\nTo: wmtest@example.test\r\nSubject: ' + subject +
            b'\r\nMessage-ID: <' + subject + b'@' + domain + b'>\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\n\r\n'
            b'Your statement is ready.\r\n')


def signed(msg):
    return dkim.sign(msg, selector, domain, key, include_headers=[b'from', b'to', b'subject', b'message-id', b'date'])


good = message(b'signed')
altered = message(b'altered')
forged = message(b'forged', b'Authentication-Results: mx.test; dkim=pass header.d=' + domain + b'; dmarc=pass\r\n')
out = [signed(good) + good, signed(altered) + altered.replace(b'statement', b'invoice'), forged]
smtp = smtplib.SMTP('127.0.0.1', int(port))
for m in out:
    smtp.sendmail('info@' + domain.decode(), ['wmtest@example.test'], m)
smtp.quit()
