#!/usr/bin/env bash
# Builds a message with mimebuild and reads it back with mimedump: the bodies
# and files written out must be the ones put in.
set -euo pipefail
build=$1 dump=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'Grüße aus Köln\nsecond line\n' > text.txt
printf '<html><body><p>Grüße</p><img src="cid:logo.jpg"></body></html>\n' > body.html
head -c 3000 /dev/urandom > logo.jpg
head -c 10000 /dev/urandom > "plan (final).pdf"
printf 'plain file\n' > notes.txt
"$build" -f 'Ann Müller <ann@example.org>' -t bob@example.net -s 'Re: plans, again?' \
  -T text.txt -H body.html -l logo.jpg -a "plan (final).pdf" -a notes.txt -o out.eml
"$dump" out.eml parts > tree.txt
cat tree.txt
grep -qx 'From: Ann Müller <ann@example.org>' tree.txt
grep -qx 'Subject: Re: plans, again?' tree.txt
grep -q '^      1.1.1: text/plain disposition=inline charset=ISO-8859-1 encoding=quoted-printable' tree.txt
grep -q '^      1.1.2: text/html disposition=inline charset=UTF-8 encoding=quoted-printable' tree.txt
grep -q '^    1.2: image/JPEG name="logo.jpg" id=logo.jpg disposition=inline' tree.txt
grep -q '^  3: application/octet-stream name="notes.txt" disposition=attachment' tree.txt
cmp logo.jpg parts/part-1.2-logo.jpg
cmp "plan (final).pdf" "parts/part-2-plan (final).pdf"
cmp notes.txt parts/part-3-notes.txt
# The plain body is Latin-1; the HTML body UTF-8 behind its byte-order mark.
[ "$(iconv -f ISO-8859-1 -t UTF-8 parts/body.txt | tr -d '\r')" = "$(cat text.txt)" ]
[ "$(tail -c +4 parts/body.html | tr -d '\r')" = "$(cat body.html)" ]
echo "tools agree"
# What the In Box keeps of the same message: the image with its content id,
# both attachments, and the index naming them in order.
"$dump" --stored out.eml stored
python3 - stored <<'PY'
import json, sys, os
d = sys.argv[1]
idx = json.load(open(os.path.join(d, "stored.json")))
assert idx["ATT"] == "ATT", idx
rows = [(p["table"], p["ENTITY"], p["SUFFIX"], p.get("CID")) for p in idx["parts"]]
assert rows == [("EMimages", "logo.jpg", "jpg", "logo.jpg"), ("EMfiles", "plan (final).pdf", "pdf", None),
                ("EMfiles", "notes.txt", "txt", None)], rows
PY
cmp logo.jpg stored/image-1-logo.jpg
cmp "plan (final).pdf" "stored/file-2-plan (final).pdf"
cmp notes.txt stored/file-3-notes.txt
grep -q 'Grüße' stored/stored.html
# A body that cannot be decoded stops the move, and the index says why.
printf 'From: a@b.c\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n%s\r\n' \
  "$(head -c 1200 /dev/zero | tr '\0' q)" > broken.eml
if "$dump" --stored broken.eml broken; then echo "a broken body was moved"; exit 1; fi
grep -q '"error": "Invalid line length for encoded text"' broken/stored.json
echo "stored form agrees"
