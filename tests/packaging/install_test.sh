#!/usr/bin/env bash
# `cmake --install` of this build tree into a scratch prefix and into a
# DESTDIR: the programs, the unit, the defaults file and the manual pages
# land under the prefix given at install time (not the configured one), and
# what the unit and the pages name is where those files are once installed.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/marlquin-install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_file() { [ -f "$1" ] || fail "$1 was not installed"; }
expect_line() {  # FILE LINE: FILE holds LINE as a whole line
  grep -qxF -- "$2" "$1" || { fail "$1 lacks the line: $2"; grep -n -- "${2%%=*}" "$1" >&2 || true; }
}
# The man pages render without a warning, and each one's SEE ALSO names the
# other two.
check_pages() {
  local page warnings see_also other
  for page in "$1"/marlquin.1 "$1"/marlquin-client.1 "$1"/marlquin-web.1; do
    expect_file "$page"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
      fail "man -l $page failed"
    [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
    see_also=$(sed -n '/^\.SH SEE ALSO/,$p' "$page")
    for other in marlquin marlquin-client marlquin-web; do
      [ "$other.1" = "$(basename "$page")" ] && continue
      grep -qF ".BR ${other//-/\\-} (1)" <<<"$see_also" ||
        fail "SEE ALSO of $page does not name $other(1)"
    done
  done
}

# The exposure of a unit as systemd rates it (0 safest, 10 unprotected): at
# most the given figure. Skipped where systemd-analyze cannot rate it.
check_exposure() {  # UNIT LIMIT
  local score name
  name=$(basename "$1")
  if score=$(systemd-analyze security --offline=yes "$1" 2>/dev/null |
             sed -n "s/.*Overall exposure level for $name: \([0-9.]*\).*/\1/p") &&
     [ -n "$score" ]; then
    awk -v s="$score" -v limit="$2" 'BEGIN { exit !(s <= limit) }' ||
      fail "$name: exposure level $score is above $2"
    echo "$name: exposure level $score"
  fi
}
web_exec() {  # PREFIX: the browser view's ExecStart line for programs under PREFIX
  echo "ExecStart=$1/bin/marlquin-web --port-base \${MARLQUIN_PORT_BASE} --listen \${MARLQUIN_WEB_LISTEN} --token-file %S/marlquin-web/token --create-token-file \$MARLQUIN_WEB_OPTIONS"
}

# 1. A prefix of its own, given only at install time.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/prefix.log"
unit="$prefix/lib/systemd/system/marlquin.service"
web_unit="$prefix/lib/systemd/system/marlquin-web.service"
for program in marlquin marlquin-client marlquin-web; do expect_file "$prefix/bin/$program"; done
expect_file "$unit"
expect_file "$prefix/etc/default/marlquin"
# The shipped programs read no environment: the hooks that tests arm from it
# live only in the programs built for the tests, which are not installed.
if ls "$prefix/bin" | grep -q with-test-hooks; then fail "a test-only program was installed"; fi
for program in "$prefix"/bin/*; do
  if grep -qa MARLQUIN_FAIL_THREAD_FOR_TEST "$program"; then fail "$program reads the test hook"; fi
done
expect_line "$unit" "ExecStart=$prefix/bin/marlquin --headless --port-base \${MARLQUIN_PORT_BASE} --device COM4:=\${MARLQUIN_CAMERA} --device COM1:=\${MARLQUIN_ROVER} \$MARLQUIN_OPTIONS"
expect_line "$unit" "EnvironmentFile=-$prefix/etc/default/marlquin"
# The browser view's unit: after the bridge, with the bridge's port base and
# its own settings.
expect_file "$web_unit"
expect_file "$prefix/etc/default/marlquin-web"
expect_line "$web_unit" "$(web_exec "$prefix")"
expect_line "$web_unit" "EnvironmentFile=-$prefix/etc/default/marlquin"
expect_line "$web_unit" "EnvironmentFile=-$prefix/etc/default/marlquin-web"
expect_line "$web_unit" "After=network.target marlquin.service"
check_pages "$prefix/share/man/man1"
grep -qF "$prefix/etc/default/marlquin" "$prefix/share/man/man1/marlquin.1" ||
  fail "marlquin.1 does not name $prefix/etc/default/marlquin"
if command -v systemd-analyze >/dev/null; then
  # verify runs `man marlquin(1)` for Documentation=: the page installed here.
  for u in "$unit" "$web_unit"; do
    MANPATH="$prefix/share/man" systemd-analyze verify "$u" || fail "systemd-analyze verify $u"
  done
  check_exposure "$unit" 4.0
  check_exposure "$web_unit" 2.0
fi

# Edited defaults files survive a second install.
echo "MARLQUIN_CAMERA=/dev/ttyUSB7" >"$prefix/etc/default/marlquin"
echo "MARLQUIN_WEB_LISTEN=0.0.0.0:8080" >"$prefix/etc/default/marlquin-web"
cmake --install "$build" --prefix "$prefix" >"$scratch/again.log"
expect_line "$prefix/etc/default/marlquin" "MARLQUIN_CAMERA=/dev/ttyUSB7"
expect_line "$prefix/etc/default/marlquin-web" "MARLQUIN_WEB_LISTEN=0.0.0.0:8080"

# 2. A packager's install: --prefix /usr under DESTDIR. Every file lands
#    under DESTDIR; what the files say has no DESTDIR in it.
root="$scratch/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$scratch/destdir.log"
unit="$root/usr/lib/systemd/system/marlquin.service"
expect_file "$root/usr/bin/marlquin"
expect_file "$unit"
expect_file "$root/etc/default/marlquin"
expect_line "$unit" "ExecStart=/usr/bin/marlquin --headless --port-base \${MARLQUIN_PORT_BASE} --device COM4:=\${MARLQUIN_CAMERA} --device COM1:=\${MARLQUIN_ROVER} \$MARLQUIN_OPTIONS"
expect_line "$unit" "EnvironmentFile=-/etc/default/marlquin"
expect_file "$root/etc/default/marlquin-web"
expect_line "$root/usr/lib/systemd/system/marlquin-web.service" "$(web_exec /usr)"
expect_line "$root/usr/lib/systemd/system/marlquin-web.service" "EnvironmentFile=-/etc/default/marlquin-web"
check_pages "$root/usr/share/man/man1"
grep -qF ".I /etc/default/marlquin" "$root/usr/share/man/man1/marlquin.1" ||
  fail "marlquin.1 does not name /etc/default/marlquin"
if grep -rlF "$root" "$root" >/dev/null; then
  fail "installed files name the DESTDIR: $(grep -rlF "$root" "$root" | head -3)"
fi
outside=$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr ! -name etc)
[ -z "$outside" ] || fail "files outside /usr and /etc: $outside"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s); install logs in $scratch are removed" >&2
  exit 1
fi
echo "install paths follow the prefix and DESTDIR"
