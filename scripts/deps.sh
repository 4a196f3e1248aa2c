#!/usr/bin/env bash
# Installs the Debian packages the project needs, asking apt only when
# something is missing. With names (deps.sh base ui) only those lists of
# scripts/packages/ are installed; with none, every list (tests included).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -gt 0 ]; then
  for g in "$@"; do lists+=("$here/packages/$g.txt"); done
else
  lists=("$here"/packages/*.txt)
fi
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
# Mail servers are only run as private test instances: keep the system's own from starting.
if printf '%s\n' "${missing[@]}" | grep -qE '^(postfix|dovecot|opendkim)'; then
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
