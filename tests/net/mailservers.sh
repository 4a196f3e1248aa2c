#!/usr/bin/env bash
# Private Dovecot (POP3 + SASL for Postfix) and Postfix (SMTP) instances on
# loopback, for the network integration tests and benchmarks.
#
#   mailservers.sh start DIR   writes the configuration under DIR (an empty
#                              folder), starts both servers and writes
#                              DIR/servers.env (ports, user, password, folders)
#   mailservers.sh stop DIR    stops the servers started for DIR, by their PIDs
#
# With WM_WATCH_FD naming an open descriptor (the read end of a pipe whose
# write end only the test holds), start leaves a watchdog behind that stops
# the servers and removes DIR once that pipe closes: when the test ends,
# however it ends, a kill included.
#
# SMTP_PORT offers STARTTLS and, after it, AUTH CRAM-MD5/LOGIN/PLAIN;
# SMTP_LOGIN_PORT the same with AUTH LOGIN only; SMTPS_PORT is implicit TLS.
# SMTP_DKIM_PORT takes mail from loopback without AUTH and passes it through
# a DKIM-verifying OpenDKIM milter, which adds an Authentication-Results
# field of id DKIM_AUTHSERV_ID; the public key of DKIM_SELECTOR._domainkey.
# DKIM_DOMAIN (private key in DKIM_KEY) is read from a file, not from DNS.
# Mail sent through Postfix to any address but refused@example.test (refused
# at RCPT TO) lands in the test user's Maildir,
# which Dovecot serves over POP3. Needs root (Postfix starts as root; mail
# processes run as nobody). Exit status 77: the servers are not installed.
set -euo pipefail
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
fixtures=${WM_FIXTURES:-$here/../fixtures}/net

stop_pid() {  # file
  [ -f "$1" ] || return 0
  local pid
  pid=$(tr -dc '0-9' < "$1")
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

if [ "$cmd" = stop ]; then
  stop_pid "$dir/postfix.pid"
  stop_pid "$dir/dovecot.pid"
  stop_pid "$dir/opendkim.pid"
  exit 0
fi
if [ "$cmd" = watch ]; then
  # Reads until the test's end of the pipe closes; nothing is ever written.
  cat >/dev/null || true
  "$0" stop "$dir"
  rm -rf "$dir"
  exit 0
fi
[ "$cmd" = start ] || { echo "unknown command $cmd" >&2; exit 2; }

for b in /usr/sbin/dovecot /usr/sbin/postfix /usr/lib/dovecot/pop3 /usr/sbin/opendkim; do
  [ -x "$b" ] || { echo "not installed: $b (packages dovecot-core, dovecot-pop3d, postfix, opendkim)" >&2; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "the test mail servers need root" >&2; exit 77; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# Whatever fails from here on, stop what was already started.
trap 'status=$?; if [ $status -ne 0 ]; then "$0" stop "$dir"; fi' EXIT
chmod 755 "$dir"
read -r pop3 pop3s smtp smtps smtplogin smtpdkim milter < <(python3 -c '
import socket
s=[socket.socket() for _ in range(7)]
for x in s: x.bind(("127.0.0.1",0))
print(*[x.getsockname()[1] for x in s])')

user=wmtest
pass=${WM_TEST_PASSWORD:-wm-secret-1}
nobody=$(id -u nobody)
nogroup=$(id -g nobody)
mail=$dir/mail
mkdir -p "$mail/$user/new" "$mail/$user/cur" "$mail/$user/tmp"
chown -R "$nobody:$nogroup" "$mail"

# --- Dovecot -----------------------------------------------------------------
dv=$dir/dovecot
mkdir -p "$dv/run" "$dv/state"
printf '%s:{PLAIN}%s:%s:%s::%s::\n' "$user" "$pass" "$nobody" "$nogroup" "$mail/$user" > "$dv/passwd"
chmod 640 "$dv/passwd"
chgrp dovecot "$dv/passwd"
cat > "$dv/dovecot.conf" <<CONF
instance_name = wmtest-$(basename "$dir")
base_dir = $dv/run
state_dir = $dv/state
listen = 127.0.0.1
protocols = pop3
log_path = $dir/dovecot.log
ssl = yes
ssl_cert = <$fixtures/server.pem
ssl_key = <$fixtures/server.key
disable_plaintext_auth = no
# Tests log in with wrong passwords on purpose (from 127.0.0.2, which takes
# the penalty that follows).
auth_failure_delay = 0
auth_mechanisms = plain login apop cram-md5
first_valid_uid = $nobody
last_valid_uid = $nobody
first_valid_gid = $nogroup
mail_location = maildir:$mail/%u
pop3_fast_size_lookups = yes
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dv/passwd
}
userdb {
  driver = passwd-file
  args = username_format=%u $dv/passwd
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s
    ssl = yes
  }
}
service auth {
  unix_listener auth-postfix {
    mode = 0660
    user = postfix
    group = postfix
  }
}
service anvil {
  chroot =
}
CONF
/usr/sbin/dovecot -c "$dv/dovecot.conf"
# The daemon writes its pid file after it has forked: on a busy machine that
# takes a moment.
for _ in $(seq 100); do [ -s "$dv/run/master.pid" ] && break; sleep 0.1; done
cp "$dv/run/master.pid" "$dir/dovecot.pid"

# --- OpenDKIM (verifier) --------------------------------------------------------
dk=$dir/opendkim
mkdir -p "$dk"
openssl genrsa -out "$dk/signer.key" 2048 2>/dev/null
printf 'wm._domainkey.bank.example v=DKIM1; k=rsa; p=%s\n' \
  "$(openssl rsa -in "$dk/signer.key" -pubout -outform DER 2>/dev/null | base64 -w0)" > "$dk/keys"
# No host is internal: everything from loopback is verified, never signed.
echo 192.0.2.1 > "$dk/internal"
cat > "$dk/opendkim.conf" <<CONF
Mode v
Socket inet:$milter@127.0.0.1
PidFile $dk/opendkim.pid
Background yes
Syslog no
AuthservID mx.test
AlwaysAddARHeader yes
TestPublicKeys $dk/keys
InternalHosts $dk/internal
UserID nobody
CONF
chown -R "$nobody:$nogroup" "$dk"
/usr/sbin/opendkim -x "$dk/opendkim.conf" >"$dir/opendkim.log" 2>&1 || { cat "$dir/opendkim.log" >&2; exit 1; }
for _ in $(seq 100); do [ -s "$dk/opendkim.pid" ] && break; sleep 0.1; done
cp "$dk/opendkim.pid" "$dir/opendkim.pid"

# --- Postfix -----------------------------------------------------------------
pf=$dir/postfix
mkdir -p "$pf/queue" "$pf/data"
chown postfix "$pf/data"
cat > "$pf/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $pf/queue
data_directory = $pf/data
maillog_file = $dir/postfix.log
maillog_file_prefixes = $dir
myhostname = mx.test
mydomain = test
myorigin = mx.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks =
alias_maps =
alias_database =
smtpd_peername_lookup = no
smtp_dns_support_level = disabled
in_flow_delay = 0
biff = no
smtputf8_enable = no
message_size_limit = 104857600
virtual_mailbox_limit = 0
virtual_mailbox_domains = static:all
virtual_mailbox_base = $mail
virtual_mailbox_maps = static:$user/
virtual_uid_maps = static:$nobody
virtual_gid_maps = static:$nogroup
virtual_minimum_uid = 1
smtpd_tls_cert_file = $fixtures/server.pem
smtpd_tls_key_file = $fixtures/server.key
smtpd_tls_security_level = may
smtpd_tls_auth_only = yes
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $dv/run/auth-postfix
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_recipient_restrictions = check_recipient_access inline:{refused@example.test=REJECT}
CONF
cat > "$pf/master.cf" <<CONF
127.0.0.1:$smtp inet n - n - - smtpd
127.0.0.1:$smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
127.0.0.1:$smtplogin inet n - n - - smtpd -o smtpd_sasl_mechanism_filter=login
127.0.0.1:$smtpdkim inet n - n - - smtpd -o smtpd_milters=inet:127.0.0.1:$milter -o milter_default_action=tempfail -o mynetworks=127.0.0.0/8 -o smtpd_relay_restrictions=permit_mynetworks,reject -o smtpd_sasl_auth_enable=no
cleanup   unix  n - n - 0 cleanup
qmgr      unix  n - n 300 1 qmgr
tlsmgr    unix  - - n 1000? 1 tlsmgr
rewrite   unix  - - n - - trivial-rewrite
bounce    unix  - - n - 0 bounce
defer     unix  - - n - 0 bounce
trace     unix  - - n - 0 bounce
verify    unix  - - n - 1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n - - proxymap
showq     unix  n - n - - showq
error     unix  - - n - - error
retry     unix  - - n - - error
discard   unix  - - n - - discard
virtual   unix  - n n - - virtual
anvil     unix  - - n - 1 anvil
scache    unix  - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
CONF
/usr/sbin/postfix -c "$pf" check >"$dir/postfix-check.log" 2>&1 || cat "$dir/postfix-check.log" >&2
/usr/sbin/postfix -c "$pf" start >>"$dir/postfix-check.log" 2>&1 || { cat "$dir/postfix-check.log" >&2; exit 1; }
for _ in $(seq 50); do [ -s "$pf/queue/pid/master.pid" ] && break; sleep 0.1; done
cp "$pf/queue/pid/master.pid" "$dir/postfix.pid"

# Ready when every listener takes connections.
for port in $pop3 $pop3s $smtp $smtps $smtplogin $smtpdkim $milter; do
  ok=
  for _ in $(seq 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1).close()" 2>/dev/null; then ok=1; break; fi
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "port $port never opened" >&2; exit 1; }
done

if [ -n "${WM_WATCH_FD:-}" ]; then
  setsid "$0" watch "$dir" <&"$WM_WATCH_FD" >/dev/null 2>&1 &
fi

cat > "$dir/servers.env" <<ENV
POP3_PORT=$pop3
POP3S_PORT=$pop3s
SMTP_PORT=$smtp
SMTPS_PORT=$smtps
SMTP_LOGIN_PORT=$smtplogin
SMTP_DKIM_PORT=$smtpdkim
DKIM_AUTHSERV_ID=mx.test
DKIM_DOMAIN=bank.example
DKIM_SELECTOR=wm
DKIM_KEY=$dk/signer.key
MAIL_USER=$user
MAIL_PASSWORD=$pass
MAILDIR=$mail/$user
CERTS=$fixtures/certs
ENV
