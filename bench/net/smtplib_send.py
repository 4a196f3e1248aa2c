#!/usr/bin/env python3
"""Sends one message COUNT times through SMTP with Python's smtplib, one
connection each with STARTTLS and AUTH (CRAM-MD5 first), and prints the wall
time and CPU time in seconds: "wall cpu"."""
import resource
import smtplib
import ssl
import sys
import time

host, port, user, password, cafile, count, path = sys.argv[1:8]
count = int(count)
data = open(path, "rb").read()
ctx = ssl.create_default_context(cafile=cafile)
ru0 = resource.getrusage(resource.RUSAGE_SELF)
t0 = time.perf_counter()
for _ in range(count):
    s = smtplib.SMTP(host, int(port))
    s.starttls(context=ctx)
    s.ehlo()
    s.login(user, password)
    s.sendmail("sender@example.test", ["rcpt@example.test"], data)
    s.quit()
wall = time.perf_counter() - t0
ru1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (ru1.ru_utime - ru0.ru_utime) + (ru1.ru_stime - ru0.ru_stime)
print(f"{wall:.6f} {cpu:.6f}")
