#!/usr/bin/env bash
# Installs what is missing, builds, installs the program into $WM_HOME
# (default ~/WendriskMail), lays down a new store there on first use and starts
# the program. Without a display it runs on a virtual one and saves a screenshot.
#
#   scripts/run.sh --try   tries the program without a mail account of your own:
#                          private Dovecot and Postfix on loopback, a fresh store
#                          in $WM_TRY_HOME (default ~/WendriskMail-try) with one
#                          account for them and a mailbox of a few dozen messages
#                          waiting on the server. The servers stop with the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WM_BUILD_DIR:-$root/build}

if [ "${1:-}" != --try ]; then
  home=${WM_HOME:-$HOME/WendriskMail}
  "$root/scripts/deps.sh" base ui
  "$root/scripts/build.sh"
  mkdir -p "$home"
  cmake --install "$build" --prefix "$home" >/dev/null
  if [ ! -d "$home/MAIL" ]; then
    "$home/wm-install-store" "$home"
  fi
  exec "$root/scripts/launch.sh" "$home/wendriskmail"
fi

home=${WM_TRY_HOME:-$HOME/WendriskMail-try}
"$root/scripts/deps.sh" base ui net
"$root/scripts/build.sh"
# Each try starts afresh; only a folder this script made is ever removed.
if [ -e "$home" ]; then
  [ -e "$home/.wendrisk-try" ] || { echo "$home exists and was not made by the try mode; set WM_TRY_HOME" >&2; exit 1; }
  [ -f "$home/servers/servers.env" ] && "$root/tests/net/mailservers.sh" stop "$home/servers" || true
  rm -rf "$home"
fi
mkdir -p "$home"
touch "$home/.wendrisk-try"
cmake --install "$build" --prefix "$home" >/dev/null
"$home/wm-install-store" "$home" >/dev/null

"$root/tests/net/mailservers.sh" start "$home/servers"
trap '"$root/tests/net/mailservers.sh" stop "$home/servers"' EXIT
# The servers' certificate is signed by the test CA: trusted through the
# "certs" folder beside the program, with verification left on.
mkdir -p "$home/certs"
cp "$root/tests/fixtures/net/certs/ca.pem" "$home/certs/"
"$home/wm-try-setup" "$home" "$home/servers/servers.env"
maildir=$(sed -n 's/^MAILDIR=//p' "$home/servers/servers.env")
python3 "$root/scripts/try/mailbox.py" "$maildir" "$(id -u nobody)" "$(id -g nobody)"
cat <<TEXT

Try-out store: $home
Mail servers on loopback (POP3 over TLS and SMTP with STARTTLS); the account
"Try-out account" is set up for them. Press CHECK NEW to fetch the mailbox.
Mail you send to any address comes back to this account.

TEXT
WM_TOUR="$root/scripts/try/tour.sh" "$root/scripts/launch.sh" "$home/wendriskmail"
