#!/usr/bin/env bash
# Walks the program's main pages on a virtual display and saves a screenshot of
# each into DIR: the try mode's tour when there is no screen to look at.
#
#   tour.sh PROGRAM_FOLDER DIR      (DISPLAY names the virtual display)
#
# The clicks follow the main window's fixed layout: the box header's sections
# along the top, CHECK NEW under the In Box title.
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
box 0
shot 3-pre-sort
box 3
shot 4-out-box
click $((500 + 33)) 18   # Calendar
shot 5-calendar
click $((566 + 33)) 18   # To-Do List
shot 6-to-do
box 1
echo "Screenshots of the main pages are in $dir"
