#!/usr/bin/env bash
# Starts a system bus and avahi-daemon for the current private network namespace, as a Debian
# desktop has them, answering on loopback only. Run as root inside private network, mount and PID
# namespaces whose /run is a private tmpfs (the caller makes them): both daemons run as root in
# the background (the stock bus configuration would switch to its own user) and end with the
# PID namespace. Exits 1 when either does not come up within 30 s (a loaded 2-core machine has
# needed more than 5 s).
#
#   start_mdns_daemon.sh
set -euo pipefail

mkdir -p /run/dbus /run/avahi-daemon
cat >/run/private-bus.conf <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >/run/private-avahi.conf <<'CONF'
[server]
host-name=private-desktop
use-ipv4=yes
use-ipv6=yes
allow-interfaces=lo
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

dbus-daemon --config-file=/run/private-bus.conf --fork --nopidfile
for ((i = 0; i < 300; i++)); do
  [ -S /run/dbus/system_bus_socket ] && break
  sleep 0.1
done
avahi-daemon -D -f /run/private-avahi.conf --no-drop-root --no-chroot --no-rlimits 2>/dev/null
for ((i = 0; i < 300; i++)); do
  if dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.Avahi >/dev/null 2>&1; then
    exit 0
  fi
  sleep 0.1
done
echo "start_mdns_daemon: the private mDNS daemon did not come up within 30 s" >&2
exit 1
