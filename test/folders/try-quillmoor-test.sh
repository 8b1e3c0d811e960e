#!/bin/bash
# Runs scripts/try-quillmoor headless: without dbus-daemon or
# gnome-keyring-daemon it stops at once, naming the package; with them it
# runs quillmoor on a private session bus and in a home folder inside its
# work folder. The test waits for the demo tree, changes a file on each
# side, sees both changes arrive, finds the second user and the assistant on
# the demo server, starts quillmoor again with the command the script
# printed and sees the demo open its settings window, stops it with SIGINT
# and checks that quillmoor and the server are gone. A background job
# ignores SIGINT, so the stop here is SIGTERM, which the script treats the
# same.
set -euo pipefail
repo="$1"
build="$2"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/try-quillmoor-test-XXXXXX")"
pid=""
trap 'if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$tmp"' EXIT
out="$tmp/out.log"

# A PATH of every program of this one but `$1`.
path_without() {
    local shims="$tmp/path-without-$1" dir file
    mkdir -p "$shims"
    IFS=: read -ra dirs <<<"$PATH"
    for dir in "${dirs[@]}"; do
        [ -d "$dir" ] || continue
        for file in "$dir"/*; do
            [ -x "$file" ] && [ ! -e "$shims/${file##*/}" ] && ln -s "$file" "$shims/${file##*/}"
        done
    done
    rm -f "$shims/$1"
    echo "$shims"
}
for missing in dbus-daemon:dbus-daemon gnome-keyring-daemon:gnome-keyring; do
    tool="${missing%%:*}"
    status=0
    timeout 60 env PATH="$(path_without "$tool")" QUILLMOOR_BUILD_DIR="$build" "$repo/scripts/try-quillmoor" --work "$tmp/without-$tool" \
        >"$tmp/without-$tool.log" 2>&1 || status=$?
    if [ "$status" = 0 ] || ! grep -q "$tool is missing; install the package ${missing#*:}" "$tmp/without-$tool.log"; then
        echo "without $tool the demo did not stop naming the package (status $status):"
        cat "$tmp/without-$tool.log"
        exit 1
    fi
    if [ -e "$tmp/without-$tool" ]; then
        echo "without $tool the demo still made its work folder"
        exit 1
    fi
done

# The demo takes a second start for a session restore during its first ten
# seconds; here it need not wait for them.
env -u DISPLAY -u WAYLAND_DISPLAY QUILLMOOR_BUILD_DIR="$build" QUILLMOOR_TEST_SECOND_START_GRACE_MS=0 \
    "$repo/scripts/try-quillmoor" --work "$tmp/run" >"$out" 2>&1 &
pid=$!

# Waits up to $1 tenths of a second for the command in the other arguments.
wait_for() {
    local tenths="$1"
    shift
    for _ in $(seq "$tenths"); do
        if "$@"; then return 0; fi
        kill -0 "$pid" 2>/dev/null || { echo "try-quillmoor ended early:"; cat "$out"; return 1; }
        sleep 0.1
    done
    echo "timed out waiting for: $*"
    cat "$out"
    return 1
}
has_contents() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

wait_for 1200 grep -q '^Ready:' "$out"

# The demo's quillmoor: its own home in the work folder, its own session bus
# with its own keyring, never the caller's.
demo_pid="$(pgrep -f -- "--confdir $tmp/run/config --background" | head -n1)"
environment() { tr '\0' '\n' <"/proc/$demo_pid/environ" | sed -n "s/^$1=//p"; }
if [ "$(environment HOME)" != "$tmp/run/home" ]; then
    echo "the demo's quillmoor runs with HOME=$(environment HOME)"
    exit 1
fi
demo_bus="$(environment DBUS_SESSION_BUS_ADDRESS)"
if [ -z "$demo_bus" ] || [ "$demo_bus" != "$(head -n1 "$tmp/run/dbus.address")" ] || [ "$demo_bus" = "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "the demo's quillmoor is not on the demo's own session bus: $demo_bus"
    exit 1
fi
if [ -z "$(ls -A "$tmp/run/xdg/data/keyrings" 2>/dev/null)" ]; then
    echo "the demo's keyring has not stored anything in the work folder"
    exit 1
fi
local_dir="$(sed -n 's/^Local folder: //p' "$out")"
server_files="$(sed -n 's/^Server files: //p' "$out")"
webdav="$(sed -n 's/^WebDAV URL: *//p' "$out")"
password="$(cat "$tmp/run/demo-password")"
test -f "$local_dir/Readme.md" && test -f "$local_dir/Photos/Noise.bin"

# One edit, made as soon as the tree is there (so possibly right after the
# client wrote the same file), must arrive on its own.
printf 'edited locally' >"$local_dir/Documents/List.txt"
wait_for 600 has_contents "$server_files/Documents/List.txt" 'edited locally'

printf 'edited on the server' | curl -sf -u "demo:$password" -T - "${webdav}Readme.md"
wait_for 600 has_contents "$local_dir/Readme.md" 'edited on the server'

# The second user is there to share with: it logs in, and the demo user
# finds it among the people to share with.
friend_password="$(cat "$tmp/run/friend-password")"
server_url="${webdav%/remote.php/dav/files/*}"
curl -sf -u "friend:$friend_password" -X PROPFIND -H 'Depth: 0' "$server_url/remote.php/dav/files/friend/" >/dev/null
curl -sf -u "demo:$password" -H 'OCS-APIRequest: true' \
    "$server_url/ocs/v2.php/apps/files_sharing/api/v1/sharees?search=friend&itemType=file&format=json" >"$tmp/sharees.json"
python3 - "$tmp/sharees.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["ocs"]["data"]
found = [e["value"]["shareWith"] for e in data["exact"]["users"] + data["users"]]
assert found == ["friend"], found
PY

# The server offers the assistant.
curl -sf -u "demo:$password" -H 'OCS-APIRequest: true' "$server_url/ocs/v1.php/cloud/capabilities?format=json" >"$tmp/capabilities.json"
python3 - "$tmp/capabilities.json" <<'PY'
import json, sys
assistant = json.load(open(sys.argv[1]))["ocs"]["data"]["capabilities"].get("assistant", {})
assert assistant.get("enabled") is True, assistant
PY

# The printed second start reaches the running demo: it hands its request
# over and ends at once, instead of staying as an instance of its own, and
# the demo opens its settings window.
again="$(sed -n '/^Settings:/{n;s/^ *//;p;}' "$out")"
test -n "$again" || { echo "no second-start command printed:"; cat "$out"; exit 1; }
case "$again" in
*HOME=*XDG_RUNTIME_DIR=*DBUS_SESSION_BUS_ADDRESS=*) ;;
*) echo "the second-start command lacks the demo's environment: $again"; exit 1 ;;
esac
demo_log="$tmp/run/quillmoor.log"
shown_before="$(grep -c 'Showing the settings window' "$demo_log" || true)"
if ! (cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 bash -c "$again" >"$tmp/again.log" 2>&1); then
    echo "the second start did not hand over to the demo:"
    cat "$tmp/again.log"
    exit 1
fi
if [ "$(pgrep -c -f -- "--confdir $tmp/run/config" || true)" != 1 ]; then
    echo "a second quillmoor of the demo is running"
    exit 1
fi
settings_shown() { [ "$(grep -c 'Showing the settings window' "$demo_log" || true)" -gt "$shown_before" ]; }
if ! wait_for 300 settings_shown; then
    echo "the demo did not open its settings window; its log ends:"
    tail -n 20 "$demo_log"
    exit 1
fi

server_pid="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' "$tmp/run/server.json")"
kill -TERM "$pid"
wait "$pid"
if kill -0 "$server_pid" 2>/dev/null; then
    echo "the test server still runs after the script stopped"
    exit 1
fi
if pgrep -f -- "--confdir $tmp/run/config" >/dev/null; then
    echo "quillmoor still runs after the script stopped"
    exit 1
fi
echo "try-quillmoor: both edits arrived, both users and the assistant are there, a second start opened the settings, everything stopped"
