#!/usr/bin/env bash
# Runs a command inside a private network and mount namespace that holds its own
# system D-Bus and avahi-daemon on a veth pair with 10.77.0.1, loopback left out.
# Multicast never leaves the namespace. Exit code 77: namespaces are refused here.
set -euo pipefail
if [ "${KESTRION_IN_NETNS:-}" != "1" ]; then
  if ! unshare --net --mount --fork true 2>/dev/null; then
    echo "netns-avahi: cannot make a network namespace here" >&2
    exit 77
  fi
  exec env KESTRION_IN_NETNS=1 unshare --net --mount --fork --kill-child "$0" "$@"
fi

work=$(mktemp -d /tmp/kestrion-netns.XXXXXX)
mount --make-rprivate /
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon

ip link set lo up
ip link add k0 type veth peer name k1
ip addr add 10.77.0.1/24 dev k0
ip addr add 10.77.0.2/24 dev k1
ip link set k0 up
ip link set k1 up

dbus-daemon --system --fork --nopidfile
for _ in $(seq 1 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done

cat > "$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=yes
allow-interfaces=k0
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi.conf" -D 2>"$work/avahi.log"
for _ in $(seq 1 100); do avahi-browse -at -p >/dev/null 2>&1 && break; sleep 0.05; done

status=0
"$@" || status=$?
avahi-daemon -k 2>/dev/null || true
rm -rf "$work"
exit $status
