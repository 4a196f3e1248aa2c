#!/usr/bin/env python3
"""Sends one message COUNT times through SMTP with Python's smtplib, one
connection each with STARTTLS and AUTH (CRAM-MD5 first), and prints the wall
time and CPU time in seconds: "wall cpu". PATH may be a folder: its first
COUNT files, in name order, are then sent one each. With WM_BENCH_DETAIL set,
a second line gives the seconds spent in each step over all messages.

SENT, when given (PATH a folder), makes it a sender as careful as a mail
program with a durable queue: after the server accepts a message its copy is
appended to the mbox SENT and synced, then its file leaves the queue and the
folder is synced, so a crash resends at most the one message in flight and
loses no copy."""
import os
import resource
import smtplib
import ssl
import sys
import time

host, port, user, password, cafile, count, path = sys.argv[1:8]
sent_path = sys.argv[8] if len(sys.argv) > 8 else None
count = int(count)
names = []
if os.path.isdir(path):
    names = sorted(os.listdir(path))[:count]
    messages = [open(os.path.join(path, n), "rb").read() for n in names]
else:
    messages = [open(path, "rb").read()] * count
sent = open(sent_path, "ab") if sent_path else None
queue_fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY) if sent else -1


def keep(i, data):
    """The accepted message's copy kept and its queue file gone, both durable."""
    if not sent:
        return
    sent.write(b"From sender@example.test Thu Jan  1 00:00:00 2026\n")
    sent.write(data.replace(b"\r\n", b"\n"))
    sent.write(b"\n")
    sent.flush()
    os.fdatasync(sent.fileno())
    os.unlink(os.path.join(path, names[i]))
    os.fsync(queue_fd)


detail = bool(os.environ.get("WM_BENCH_DETAIL"))
steps = {"connect": 0.0, "starttls": 0.0, "ehlo": 0.0, "login": 0.0, "sendmail": 0.0, "quit": 0.0}
ctx = ssl.create_default_context(cafile=cafile)
ru0 = resource.getrusage(resource.RUSAGE_SELF)
t0 = time.perf_counter()
for i, data in enumerate(messages):
    if detail:
        a = time.perf_counter()
        s = smtplib.SMTP(host, int(port))
        b = time.perf_counter()
        s.starttls(context=ctx)
        c = time.perf_counter()
        s.ehlo()
        d = time.perf_counter()
        s.login(user, password)
        e = time.perf_counter()
        s.sendmail("sender@example.test", ["rcpt@example.test"], data)
        keep(i, data)
        f = time.perf_counter()
        s.quit()
        g = time.perf_counter()
        for k, v in zip(steps, (b - a, c - b, d - c, e - d, f - e, g - f)):
            steps[k] += v
        continue
    s = smtplib.SMTP(host, int(port))
    s.starttls(context=ctx)
    s.ehlo()
    s.login(user, password)
    s.sendmail("sender@example.test", ["rcpt@example.test"], data)
    keep(i, data)
    s.quit()
wall = time.perf_counter() - t0
ru1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (ru1.ru_utime - ru0.ru_utime) + (ru1.ru_stime - ru0.ru_stime)
print(f"{wall:.6f} {cpu:.6f}")
if detail:
    print(" ".join(f"{k}={v:.6f}" for k, v in steps.items()))
