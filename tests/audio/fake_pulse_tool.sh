#!/bin/sh
# Quick recording stand-in for pactl and pacmd in the unit tests (installed under both
# names): appends "tool arg arg ..." to $FAKE_LOG and answers from files in $FAKE_DIR:
# "listing" for "list short sinks", "default" for "get-default-sink" (missing: exit 1),
# "null_index" and "loopback_index" for the two load-module calls, "default_source" for
# "get-default-source", "modules" for "list short modules" (missing: the protocol module
# alone, which any live server has loaded), "info" for "info". Anything else: no output,
# exit 0. With $FAKE_RECORD set, each load-module first appends that file's
# content (what the caller had on record when it ran the tool) to $FAKE_DIR/records_seen.
# While $FAKE_DIR/hang exists, every call (once recorded) waits for it to go, as with a sound
# server that does not answer; while $FAKE_DIR/hang_<first argument> exists, each such call
# does (say hang_load-module: a call stuck in a server that answers the others). With
# $FAKE_DIR/slow_<first argument> (say slow_unload-module), each such call then takes that
# many seconds, as with a loaded machine. While $FAKE_DIR/fail
# or $FAKE_DIR/fail_<first argument> exists, pactl then fails as it does once a stopped server
# has kept it waiting: "Connection failure: Timeout" on standard error, exit 1, no output.
# With $FAKE_DIR/loaded_modules, a load-module reaches the server as soon as it is called:
# once the server answers (hang, slow), that file is its module listing, even if this pactl
# was killed meanwhile. (The rig's tests/fakebin/fake_tool does the same in Python, which
# starts too slowly for the dozens of calls a unit test makes.)
tool=$(basename "$0")
line=$tool
for arg in "$@"; do line="$line $arg"; done
printf '%s\n' "$line" >> "$FAKE_LOG"
answer_waits() {
  while [ -e "$FAKE_DIR/hang" ] || [ -e "$FAKE_DIR/hang_$1" ]; do sleep 0.05; done
  # (sleep apart from the answer's pipe: a call killed at its time limit closes it at once)
  [ -f "$FAKE_DIR/slow_$1" ] && sleep "$(cat "$FAKE_DIR/slow_$1")" >/dev/null
}
if [ "$tool $1" = "pactl load-module" ] && [ -f "$FAKE_DIR/loaded_modules" ]; then
  ( answer_waits "$1"
    cp "$FAKE_DIR/loaded_modules" "$FAKE_DIR/modules.new" && mv "$FAKE_DIR/modules.new" "$FAKE_DIR/modules" ) \
    </dev/null >/dev/null 2>&1 &
  wait $!
else
  answer_waits "$1"
fi
[ "$tool" = pactl ] || exit 0
if [ -e "$FAKE_DIR/fail" ] || [ -e "$FAKE_DIR/fail_$1" ]; then
  echo "Connection failure: Timeout" >&2
  exit 1
fi
case "$*" in
  "load-module "*) [ -n "$FAKE_RECORD" ] && cat "$FAKE_RECORD" >> "$FAKE_DIR/records_seen" 2>/dev/null ;;
esac
case "$*" in
  "list short sinks") cat "$FAKE_DIR/listing" 2>/dev/null ;;
  "get-default-sink") cat "$FAKE_DIR/default" 2>/dev/null || exit 1 ;;
  "get-default-source") cat "$FAKE_DIR/default_source" 2>/dev/null || exit 1 ;;
  "list short modules") cat "$FAKE_DIR/modules" 2>/dev/null || printf '0\tmodule-native-protocol-unix\tauth-anonymous=1\n' ;;
  "info") cat "$FAKE_DIR/info" 2>/dev/null ;;
  "load-module module-null-sink"*) cat "$FAKE_DIR/null_index" 2>/dev/null ;;
  "load-module module-loopback"*) cat "$FAKE_DIR/loopback_index" 2>/dev/null ;;
esac
exit 0
