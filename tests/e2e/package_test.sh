#!/usr/bin/env bash
# Builds the Debian package from the build tree's CPack configuration and checks what it
# holds: the programs (stripped), the language files, the desktop entry with its launcher
# and icon, copyright and changelog, library dependencies found by dpkg-shlibdeps, what the
# launcher does on a first and a later start, and that lintian finds no error.
#   package_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
OUT=$(mktemp -d /tmp/zarnic-deb.XXXXXX)
trap 'rm -rf "$OUT"' EXIT

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$OUT" >"$OUT/cpack.log" 2>&1 || {
  cat "$OUT/cpack.log" >&2
  exit 1
}
DEB=$(ls "$OUT"/*.deb)
echo "package: $(basename "$DEB")"

fail=0
LIST=$(dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/zarnic /usr/bin/mx7sim /usr/bin/mx7ctl /usr/bin/zarnic-admin \
         /usr/bin/zarnic-launcher /usr/bin/zarnic-office /usr/lib/systemd/system/zarnic-office.service \
         /usr/share/zarnic/Lang/Lang.Eng /usr/share/zarnic/Lang/Lang.Rus \
         /usr/share/applications/zarnic.desktop \
         /usr/share/icons/hicolor/scalable/apps/zarnic.svg \
         /usr/lib/systemd/user/zarnic-sync@.service /usr/lib/systemd/user/zarnic-sync@.timer; do
  if ! grep -qx "$f" <<<"$LIST"; then
    echo "missing from the package: $f" >&2
    fail=1
  fi
done
# Programs are executable.
for f in zarnic mx7sim mx7ctl zarnic-admin zarnic-launcher zarnic-office; do
  if ! dpkg-deb -c "$DEB" | grep -E "^-rwx.* \./usr/bin/$f\$" >/dev/null; then
    echo "not executable in the package: /usr/bin/$f" >&2
    fail=1
  fi
done
# The documentation Debian asks of every package.
for f in /usr/share/doc/zarnic/copyright /usr/share/doc/zarnic/changelog.gz; do
  grep -qx "$f" <<<"$LIST" || { echo "missing from the package: $f" >&2; fail=1; }
done
# The sync timer is installed, never enabled by the package.
if grep -E '^/etc/systemd/' <<<"$LIST"; then
  echo "the package enables a unit (above)" >&2
  fail=1
fi
# Nothing of the build tree or the tests leaks in.
if grep -E '(_test|tests|bench|e2e_|\.a$|/include/)' <<<"$LIST"; then
  echo "files that do not belong in the package (above)" >&2
  fail=1
fi

# The desktop entry starts the packaged launcher and names the packaged icon.
dpkg-deb -x "$DEB" "$OUT/root"
entry="$OUT/root/usr/share/applications/zarnic.desktop"
exec_cmd=$(sed -n 's/^Exec=//p' "$entry" | awk '{print $1}')
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$OUT/root/usr/bin/$exec_cmd" ] || { echo "Exec=$exec_cmd is not a packaged program" >&2; fail=1; }
ls "$OUT/root/usr/share/icons/hicolor/"*/apps/"$icon".* >/dev/null 2>&1 ||
  { echo "Icon=$icon is not a packaged icon" >&2; fail=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail=1
fi

# Programs without debug information or symbol tables.
for f in zarnic mx7sim mx7ctl zarnic-admin zarnic-office; do
  sections=$(readelf -SW "$OUT/root/usr/bin/$f")
  if grep -qE '\.debug_|\.symtab' <<<"$sections"; then
    echo "not stripped: /usr/bin/$f" >&2
    fail=1
  fi
done
# The changelog is Debian's, for this version, compressed.
version=$(dpkg-deb -f "$DEB" Version)
head -n1 < <(gzip -dc "$OUT/root/usr/share/doc/zarnic/changelog.gz") |
  grep -q "^zarnic ($version) " || { echo "changelog.gz does not start with version $version" >&2; fail=1; }
grep -q '^License: MIT' "$OUT/root/usr/share/doc/zarnic/copyright" ||
  { echo "copyright names no licence" >&2; fail=1; }

# The launcher: the user's station folder, the language files copied there, and on the
# first start only, where that folder is (run with a stand-in for the station).
fake="$OUT/fake/usr"
mkdir -p "$fake/bin" "$fake/share/zarnic"
cp "$OUT/root/usr/bin/zarnic-launcher" "$fake/bin/"
cp -r "$OUT/root/usr/share/zarnic/Lang" "$fake/share/zarnic/"
printf '#!/bin/sh\npwd\n' >"$fake/bin/zarnic"
chmod +x "$fake/bin/zarnic"
home="$OUT/home"
first_out=$(XDG_DATA_HOME="$home" DISPLAY= WAYLAND_DISPLAY= "$fake/bin/zarnic-launcher" 2>"$OUT/first.err")
[ "$first_out" = "$home/zarnic" ] || { echo "the station ran in '$first_out', not $home/zarnic" >&2; fail=1; }
[ -f "$home/zarnic/Lang/Lang.Eng" ] && [ -f "$home/zarnic/Lang/Lang.Rus" ] ||
  { echo "the launcher did not copy the language files" >&2; fail=1; }
grep -q "keeps its data in $home/zarnic" "$OUT/first.err" ||
  { echo "the first start does not say where the data folder is:" >&2; cat "$OUT/first.err" >&2; fail=1; }
: >"$home/zarnic/Config.db"  # the station has run once
XDG_DATA_HOME="$home" DISPLAY= WAYLAND_DISPLAY= "$fake/bin/zarnic-launcher" >/dev/null 2>"$OUT/second.err"
[ ! -s "$OUT/second.err" ] || { echo "a later start repeats the data folder message" >&2; fail=1; }

# lintian (scripts/bootstrap installs it): no errors. Warnings are left to the reader.
if command -v lintian >/dev/null; then
  lint=$(lintian --no-tag-display-limit "$DEB" 2>/dev/null || true)
  if grep -q '^E:' <<<"$lint"; then
    grep '^E:' <<<"$lint" >&2
    fail=1
  fi
  echo "lintian: $(grep -c '^W:' <<<"$lint" || true) warnings, no errors"
fi

# The station's libraries are declared.
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
# qt6-qpa-plugins holds the xcb platform plugin, which no library of ours links.
for lib in libqt6widgets6 libsqlite3 libsodium qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib" >&2; fail=1; }
done

[ "$fail" -eq 0 ] && echo "package contents ok"
exit "$fail"
