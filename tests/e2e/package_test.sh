#!/usr/bin/env bash
# Builds the Debian package from the build tree's CPack configuration and checks what it
# holds: the programs, the language files, the desktop entry with its launcher and icon,
# and library dependencies found by dpkg-shlibdeps.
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
         /usr/bin/zarnic-launcher \
         /usr/share/zarnic/Lang/Lang.Eng /usr/share/zarnic/Lang/Lang.Rus \
         /usr/share/applications/zarnic.desktop \
         /usr/share/icons/hicolor/scalable/apps/zarnic.svg; do
  if ! grep -qx "$f" <<<"$LIST"; then
    echo "missing from the package: $f" >&2
    fail=1
  fi
done
# Programs are executable.
for f in zarnic mx7sim mx7ctl zarnic-admin zarnic-launcher; do
  if ! dpkg-deb -c "$DEB" | grep -E "^-rwx.* \./usr/bin/$f\$" >/dev/null; then
    echo "not executable in the package: /usr/bin/$f" >&2
    fail=1
  fi
done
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

# The station's libraries are declared.
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
# qt6-qpa-plugins holds the xcb platform plugin, which no library of ours links.
for lib in libqt6widgets6 libsqlite3 libsodium qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib" >&2; fail=1; }
done

[ "$fail" -eq 0 ] && echo "package contents ok"
exit "$fail"
