# Sourced by scripts/cross-test.sh and scripts/windows-test.sh: the Debian
# packages a stage needs on this machine, and an apt of its own for the
# packages it builds against (this machine's package set and architectures
# stay as they are).

# need_packages WHO PACKAGE...: installs the packages that are missing when
# run as root; otherwise names them ("WHO: missing Debian packages, ...")
# and exits with 2.
need_packages() {
  local who=$1
  shift
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing Debian packages, install them with: sudo apt-get install ${missing[*]}" >&2
    exit 2
  fi
  echo "== installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
}

# write_private_apt DIR TYPE [APT.CONF LINE]...: apt with its own state in
# DIR (made afresh): an empty list of installed packages and this machine's
# Debian sources as TYPE (deb for binary packages, deb-src for source
# packages); apt.conf.d (e.g. a proxy) still applies. The lines given are
# added to DIR/apt.conf (an architecture, say). Use it as
# APT_CONFIG=DIR/apt.conf apt-get ...
write_private_apt() {
  local dir=$1 type=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
  : >"$dir/status"
  : >"$dir/sources.list"
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && grep -E '^deb[[:space:]].*debian' "$file" | sed "s/^deb /$type /" \
      >>"$dir/sources.list" || true
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -qE '^URIs:.*debian' "$file" &&
      sed "s/^Types:.*/Types: $type/" "$file" >"$dir/sources.list.d/$(basename "$file")" || true
  done
  {
    [ $# -eq 0 ] || printf '%s\n' "$@"
    cat <<EOF
APT::Sandbox::User "$(id -un)";
Dir::State "$dir";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir";
Dir::Cache::Archives "$dir/archives";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::Etc::Preferences "$dir/preferences";
Dir::Etc::PreferencesParts "$dir/preferences.d";
EOF
  } >"$dir/apt.conf"
}
