#!/bin/sh
# Runs a test program on a D-Bus session bus of its own, started for it by dbus-run-session and
# gone with it, and tells the program its address in TOVRIN_TEST_PRIVATE_BUS. Where there is no
# dbus-run-session the program runs without that variable, and its tests that need the bus
# skip: none of them ever talks to the machine's own session bus.
unset TOVRIN_TEST_PRIVATE_BUS
if command -v dbus-run-session >/dev/null 2>&1; then
  exec dbus-run-session --config-file="$(dirname "$0")/private_bus.conf" -- \
    sh -c 'TOVRIN_TEST_PRIVATE_BUS="$DBUS_SESSION_BUS_ADDRESS" exec "$@"' sh "$@"
fi
exec "$@"
