#!/usr/bin/env bash
# The desktop launcher's language files: copied on the first start, refreshed when the
# shipped ones are newer (an upgrade), a file the user added kept, and the station started
# also when nothing is shipped. The station is a stand-in that lists its Lang folder.
set -u
launcher=${1:?usage: launcher_test.sh LAUNCHER}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAILED: $1" >&2; fail=1; else echo "ok: $1"; fi; }

prefix="$tmp/usr"
mkdir -p "$prefix/bin" "$prefix/share/zarnic/Lang"
cp "$launcher" "$prefix/bin/zarnic-launcher"
cat > "$prefix/bin/zarnic" <<'STATION'
#!/bin/sh
pwd > started
STATION
chmod +x "$prefix/bin/zarnic" "$prefix/bin/zarnic-launcher"
home="$tmp/home"
station="$home/zarnic"
run() { XDG_DATA_HOME="$home" DISPLAY= WAYLAND_DISPLAY= "$prefix/bin/zarnic-launcher" >/dev/null 2>"$tmp/err"; }

printf '0=English\n1=old\n' > "$prefix/share/zarnic/Lang/Lang.Eng"
printf '0=Русский\n1=старый\n' > "$prefix/share/zarnic/Lang/Lang.Rus"
touch -d '2020-01-01' "$prefix/share/zarnic/Lang/"Lang.*
run
check "first start copies the shipped files" '[ -f "$station/Lang/Lang.Eng" ] && [ -f "$station/Lang/Lang.Rus" ]'
check "first start starts the station in its folder" '[ "$(cat "$station/started")" = "$station" ]'

# The user adds a language and edits nothing else; then an upgrade ships newer files.
printf '0=Deutsch\n' > "$station/Lang/Lang.Deu"
rm -f "$station/started"
printf '0=English\n1=new\n188=Pumps answering: %%1 of %%2\n' > "$prefix/share/zarnic/Lang/Lang.Eng"
touch -d '2030-01-01' "$prefix/share/zarnic/Lang/Lang.Eng"
run
check "a newer shipped file replaces the old copy" 'grep -q "^188=" "$station/Lang/Lang.Eng"'
check "an unchanged shipped file is left as it is" 'grep -q "старый" "$station/Lang/Lang.Rus"'
check "a file the user added stays" '[ -f "$station/Lang/Lang.Deu" ]'
check "the station starts after an upgrade" '[ -f "$station/started" ]'

# A copy the user edited after the shipped one was made stays.
printf '0=English\n1=mine\n' > "$station/Lang/Lang.Eng"
touch -d '2031-01-01' "$station/Lang/Lang.Eng"
run
check "a station copy newer than the shipped one stays" 'grep -q "mine" "$station/Lang/Lang.Eng"'

# Nothing shipped: an empty folder, then none at all.
rm -f "$prefix/share/zarnic/Lang/"Lang.* "$station/started"
run
check "an empty shipped folder still starts the station" '[ -f "$station/started" ]'
home="$tmp/home2"
run
check "a first start with an empty shipped folder starts the station" '[ -f "$home/zarnic/started" ]'
home="$tmp/home"
rm -rf "$prefix/share/zarnic/Lang" "$station/started"
run
check "no shipped folder still starts the station" '[ -f "$station/started" ]'
exit $fail
