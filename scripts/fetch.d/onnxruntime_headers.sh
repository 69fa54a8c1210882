#!/usr/bin/env bash
# The ONNX Runtime C/C++ API headers, taken from Debian's libonnxruntime-dev of the trixie
# suite. They are fetched through a private apt configuration under .deps/apt (its own
# sources list, state and cache), so the machine's apt state is left alone; the mirror is
# the one the machine's own apt sources name. Only the headers are kept: the library comes
# from the sherpa-onnx package, and the headers must not be newer than that library.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/fetch_common.sh
source "$(dirname "$0")/lib/fetch_common.sh"

package=libonnxruntime-dev
suite=trixie
max_api_version=28   # the API version of the ONNX Runtime library shipped by sherpa-onnx
dest=$deps/onnxruntime
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

if [ -f "$dest/.fetched" ] && [ -f "$dest/include/onnxruntime_cxx_api.h" ]; then
  fetch_log "$package: already in .deps/onnxruntime ($(cat "$dest/.fetched"))"
  exit 0
fi

# The first enabled "deb" source of the machine that serves its own release (not its
# -security/-updates suites) is a Debian archive mirror; trixie is served there too.
machine_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v want="$codename" '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " want " "))
            { split(uris, u, " "); print u[1] }
          types = ""; uris = ""; suites = ""; enabled = ""
        }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        {
          key = tolower($1); sub(/:$/, "", key)
          val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
          if (key == "types") types = val
          else if (key == "uris") uris = val
          else if (key == "suites") suites = val
          else if (key == "enabled") enabled = tolower(val)
        }
        END { flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v want="$codename" '
        $1 != "deb" { next }
        {
          i = 2
          if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
          if ($(i + 1) == want) print $i
        }' "$f"
    done
  } | head -n 1 | sed 's:/*$::'
}

mirror=$(machine_mirror) || true
[ -n "$mirror" ] || fetch_fail "no Debian mirror found in the machine's apt sources (/etc/apt/sources.list.d/*.sources, /etc/apt/sources.list)"
[ -f "$keyring" ] || fetch_fail "$keyring is missing (Debian package debian-archive-keyring)"
# The keyring package ships each release's keys as files too; without trixie's, apt would
# refuse the suite's signature with a less helpful message.
[ -f /usr/share/keyrings/debian-archive-trixie-automatic.gpg ] ||
  fetch_fail "debian-archive-keyring has no trixie keys; upgrade it (apt-get install debian-archive-keyring)"

apt_dir=$deps/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir"/etc/{sources.list.d,preferences.d,trusted.gpg.d} "$apt_dir"/state/lists/partial \
         "$apt_dir"/cache/archives/partial "$apt_dir"/log "$apt_dir"/download
touch "$apt_dir/state/status"
echo "deb [signed-by=$keyring] $mirror $suite main" >"$apt_dir/etc/sources.list"
{
  echo "Dir::Etc::sourcelist \"$apt_dir/etc/sources.list\";"
  echo "Dir::Etc::sourceparts \"$apt_dir/etc/sources.list.d\";"
  echo "Dir::Etc::preferences \"$apt_dir/etc/preferences\";"
  echo "Dir::Etc::preferencesparts \"$apt_dir/etc/preferences.d\";"
  echo "Dir::Etc::trusted \"$apt_dir/etc/trusted.gpg\";"
  echo "Dir::Etc::trustedparts \"$apt_dir/etc/trusted.gpg.d\";"
  echo "Dir::State \"$apt_dir/state\";"
  echo "Dir::State::status \"$apt_dir/state/status\";"
  echo "Dir::Cache \"$apt_dir/cache\";"
  echo "Dir::Log \"$apt_dir/log\";"
  echo "APT::Architecture \"amd64\";"
  echo "APT::Architectures { \"amd64\"; };"
  echo "Acquire::Languages \"none\";"
  echo "Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled \"false\";"
  # apt drops to its _apt user for downloads, which cannot write into the repository.
  [ "$(id -u)" -ne 0 ] || echo "APT::Sandbox::User \"root\";"
} >"$apt_dir/apt.conf"
# The machine's apt.conf.d is still read (a proxy set there applies here too); sources,
# preferences, keys, state and cache are all private.
apt_private() { apt-get -q -c "$apt_dir/apt.conf" "$@"; }

fetch_log "$package: index of $suite from the machine's mirror"
apt_private update >"$apt_dir/log/update.txt" 2>&1 ||
  { cat "$apt_dir/log/update.txt" >&2; fetch_fail "apt-get update of the private $suite source failed"; }
(cd "$apt_dir/download" && apt_private download "$package" >"$apt_dir/log/download.txt" 2>&1) ||
  { cat "$apt_dir/log/download.txt" >&2; fetch_fail "apt-get download $package failed"; }
deb=$(ls "$apt_dir"/download/"$package"_*.deb)

unpacked=$apt_dir/unpacked
dpkg -x "$deb" "$unpacked"
headers=$unpacked/usr/include/onnxruntime
[ -f "$headers/onnxruntime_c_api.h" ] || fetch_fail "$(basename "$deb") has no onnxruntime_c_api.h"
api_version=$(sed -n 's/^#define ORT_API_VERSION \([0-9][0-9]*\).*/\1/p' "$headers/onnxruntime_c_api.h")
[ -n "$api_version" ] || fetch_fail "ORT_API_VERSION not found in onnxruntime_c_api.h"
[ "$api_version" -le "$max_api_version" ] ||
  fetch_fail "$(basename "$deb") has ORT_API_VERSION $api_version, newer than the library's $max_api_version"

rm -rf "$dest.partial"
mkdir -p "$dest.partial/include"
cp -a "$headers/." "$dest.partial/include/"
cp "$unpacked/usr/share/doc/$package/copyright" "$dest.partial/" 2>/dev/null || true
basename "$deb" .deb >"$dest.partial/.fetched"
rm -rf "$dest"
mv "$dest.partial" "$dest"
rm -rf "$apt_dir"   # the index alone is tens of megabytes and is not needed again
fetch_log "$package: headers with ORT_API_VERSION $api_version in .deps/onnxruntime/include"
