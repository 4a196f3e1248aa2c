#!/usr/bin/env python3
"""The peer: Python's email package builds the same message from the same
parts (plain text, HTML, one attachment) and writes it out as bytes.

usage: python_build.py TEXT_FILE HTML_FILE ATTACHMENT RUNS
Prints the median seconds and the peak memory growth in bytes."""
import resource
import statistics
import sys
import time
from email.message import EmailMessage
from email.policy import SMTP


def build(text, html, data, name):
    msg = EmailMessage(policy=SMTP)
    msg["From"] = "me@example.org"
    msg["To"] = "bob@example.net"
    msg["Subject"] = "Benchmark"
    msg.set_content(text)
    msg.add_alternative(html, subtype="html")
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    return msg.as_bytes()


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    html = open(sys.argv[2], encoding="utf-8").read()
    runs = int(sys.argv[4])
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    times = []
    size = 0
    for _ in range(runs):
        t0 = time.perf_counter()
        with open(sys.argv[3], "rb") as f:
            data = f.read()
        size = len(build(text, html, data, "attachment.bin"))
        del data
        times.append(time.perf_counter() - t0)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
    print(statistics.median(times), peak, size)


if __name__ == "__main__":
    main()
