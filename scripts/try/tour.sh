#!/usr/bin/env bash
# Walks the program's main pages on a virtual display and saves a screenshot of
# each into DIR: the try mode's tour when there is no screen to look at.
#
#   tour.sh PROGRAM_FOLDER DIR      (DISPLAY names the virtual display)
#
# The clicks follow the main window's fixed layout: the box header's sections
# along the top, CHECK NEW under the In Box title, the list's headings under it.
set -euo pipefail
prog=$1
dir=$2
mkdir -p "$dir"
shot() { sleep "${2:-1}"; "$prog/wm-screenshot" "$dir/$1.png" 2>/dev/null; }
click() { xdotool mousemove "$1" "$2" click 1; }
box() { click $((${1} * 100 + 50)) 18; }   # sections 0-4 are 100 pixels wide

shot 1-start 0
click 187 56          # CHECK NEW
sleep 10
xdotool key Return    # the count message
shot 2-in-box
# A click on a heading sorts the list (SENT, at the right end: newest sent
# first); DATE puts the arrival order back for the steps below.
heading() { click "$1" 85; }
heading 1550
shot 2-in-box-by-sent
heading 48
sleep 1
# The newest message (the welcome, with a picture and an attachment) opens
# and is answered from the reply panel, which sends at once and files it.
xdotool mousemove 500 101 click --repeat 2 --delay 80 1
shot 3-message 6
xdotool key ctrl+r    # REPLY
sleep 1
xdotool type --delay 15 "Thanks Alice, I will read the plan before Monday."
xdotool key Return
xdotool type --delay 15 "Robin"
shot 4-reply
xdotool key ctrl+Return   # SEND (and put in Pending)
sleep 5
box 2
shot 5-pending
box 0
shot 6-pre-sort
box 3
shot 7-out-box
# A new message in the compose window: typed first, then a line made bold
# and two made a bullet list (the toolbar acts on selected text).
click 192 56          # CREATE EMAIL
sleep 2
type() { xdotool type --delay 15 "$1"; }
type "Alice Archer <alice@archer.example>"
xdotool key Tab; type "Bob Builder <bob@builder.example>"   # CC
xdotool key Tab Tab   # past BCC to SUBJECT
type "Spring plan, two questions"
click 795 456         # the body
type "Hi Alice,"; xdotool key Return Return
type "Thanks for the plan!"; xdotool key Return
type "Two questions before Monday:"; xdotool key Return
type "Can the design review move to week 3?"; xdotool key Return
type "Who owns the test plan?"; xdotool key Return Return
type "Robin"
xdotool key ctrl+Home Down Down shift+End
click 472 382         # Bold
xdotool key Down Down Home shift+Down shift+End
click 557 382         # Bullet
xdotool key ctrl+End
shot 8-compose
click 1098 757        # Cancel
click $((500 + 33)) 18   # Calendar
shot 9-calendar
click $((566 + 33)) 18   # To-Do List
shot 10-to-do
# The address book (Tools, first entry): how and since when each entry came in.
tools() { click 1557 18; sleep 1; xdotool key --repeat "$1" --delay 60 Down; xdotool key Return; }
tools 1
shot 11-address-book 2
xdotool key Escape
# Mail from another program: a small mbox imported (Tools, Import Mail...)
# into Pre-Sort, where mail of unknown senders waits.
mbox=$dir/other-program.mbox
cat >"$mbox" <<'MBOX'
From pat@elsewhere.example Mon Dec 14 09:00:00 2026
From: Pat Lindqvist <pat@elsewhere.example>
Subject: Photos from the trip
Date: Mon, 14 Dec 2026 09:00:00 +0100

Here they are, as promised.

From sam@elsewhere.example Mon Dec 14 10:30:00 2026
From: Sam Okafor <sam@elsewhere.example>
Subject: Old thread: the flat in Leeds
Date: Wed, 3 Jun 2026 10:30:00 +0100

>From the agent: the keys are ready.

MBOX
tools 7
sleep 2
xdotool type --delay 15 "$mbox"
xdotool key Return    # the file
sleep 2
xdotool key Return    # into Pre-Sort
sleep 3
shot 12-import 1
xdotool key Return    # the outcome
box 0
shot 13-pre-sort-imported
box 1
echo "Screenshots of the main pages are in $dir"
