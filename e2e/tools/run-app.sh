#!/usr/bin/env bash
# Runs the application for WebKitWebDriver and records its exit code in $ONDRASK_EXIT_FILE.
"$ONDRASK_APP" "$@" &
app=$!
echo $app > "$ONDRASK_PID_FILE"
trap 'kill -TERM $app 2>/dev/null' TERM INT
wait $app
code=$?
# A trapped signal interrupts the first wait; wait again for the real exit.
if kill -0 $app 2>/dev/null; then wait $app; code=$?; fi
echo $code > "$ONDRASK_EXIT_FILE"
exit $code
