#!/usr/bin/env bash
# Gives apt the source packages of the Debian archive this system already uses: a deb-src entry
# with the address, suites and keyring of its own Debian sources (deb822 files
# sources.list.d/*.sources, one-line sources.list and sources.list.d/*.list), so a mirror or a
# proxied address keeps being used, and apt's own settings (a proxy, Acquire::http::Proxy) apply
# as to everything else it fetches. Only the component main is asked for (Qt is there).
#
# Writes sources.list.d/ostrel-terminal-deb-src.sources when its content would change (running
# again adds nothing more) and leaves `apt-get update` to the caller; with --print it writes
# nothing and prints the entry. Fails, saying what to add, when apt has no Debian source.
#
# Usage: scripts/windows/add-deb-src.sh [--print]
# Environment: OSTREL_APT_ETC, apt's configuration folder (default: apt's Dir::Etc, /etc/apt);
#              OSTREL_OS_RELEASE, the os-release file naming the release (default /etc/os-release).
set -euo pipefail

fail() { printf 'error: %s\n' "$*" >&2; exit 1; }
print_only=0
[[ "${1:-}" == "--print" ]] && print_only=1

if [[ -n "${OSTREL_APT_ETC:-}" ]]; then
    list="$OSTREL_APT_ETC/sources.list"
    parts="$OSTREL_APT_ETC/sources.list.d"
else
    list=/etc/apt/sources.list
    parts=/etc/apt/sources.list.d
    if command -v apt-config >/dev/null; then
        eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
        parts="${parts%/}"
    fi
fi
os_release="${OSTREL_OS_RELEASE:-/etc/os-release}"
target="$parts/ostrel-terminal-deb-src.sources"

codename="$(sed -n 's/^VERSION_CODENAME=["'\'']\{0,1\}\([^"'\'']*\).*/\1/p' "$os_release" 2>/dev/null)"
[[ -n "$codename" ]] || fail "no VERSION_CODENAME in $os_release: not a Debian release?"

# apt reads these; other names in the folder (*.disabled, *.save) it ignores, and so does this.
one_line=()
[[ -f "$list" ]] && one_line+=("$list")
deb822=()
for f in "$parts"/*.list; do [[ -f "$f" ]] && one_line+=("$f"); done
for f in "$parts"/*.sources; do [[ -f "$f" && "$f" != "$target" ]] && deb822+=("$f"); done

# Each source becomes a record: types, URIs, suites, components, Signed-By, Trusted, separated by
# tabs (a Signed-By that holds a key block keeps its lines, joined by \n).
records() {
    local f
    for f in ${one_line[@]+"${one_line[@]}"}; do
        awk '
            { sub(/#.*/, "") }
            NF >= 3 && ($1 == "deb" || $1 == "deb-src") {
                type = $1; i = 2; signed = ""; trusted = ""
                if (substr($i, 1, 1) == "[") {
                    opts = ""
                    for (; i <= NF; i++) {
                        opts = opts " " $i
                        if ($i ~ /\]$/) { i++; break }
                    }
                    gsub(/[][]/, " ", opts)
                    n = split(opts, o, " ")
                    for (k = 1; k <= n; k++) {
                        if (o[k] ~ /^signed-by=/) signed = substr(o[k], 11)
                        if (o[k] ~ /^trusted=/) trusted = substr(o[k], 9)
                    }
                }
                uri = $i; suite = $(i + 1); comps = ""
                for (k = i + 2; k <= NF; k++) comps = comps (comps == "" ? "" : " ") $k
                printf "%s\t%s\t%s\t%s\t%s\t%s\n", type, uri, suite, comps, signed, trusted
            }' "$f"
    done
    for f in ${deb822[@]+"${deb822[@]}"}; do
        awk '
            function flush() {
                if (types != "" && tolower(enabled) != "no")
                    printf "%s\t%s\t%s\t%s\t%s\t%s\n", types, uris, suites, comps, signed, trusted
                types = uris = suites = comps = signed = trusted = enabled = field = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ {
                if (field == "signed-by") {
                    line = $0; sub(/^[ \t]/, "", line)
                    signed = signed "\\n " line
                }
                next
            }
            {
                field = tolower(substr($0, 1, index($0, ":") - 1))
                value = substr($0, index($0, ":") + 1)
                gsub(/^[ \t]+|[ \t]+$/, "", value)
                gsub(/[ \t]+/, " ", value)
                if (field == "types") types = value
                else if (field == "uris") uris = value
                else if (field == "suites") suites = value
                else if (field == "components") comps = value
                else if (field == "signed-by") signed = value
                else if (field == "trusted") trusted = value
                else if (field == "enabled") enabled = value
            }
            END { flush() }' "$f"
    done
}

# The Debian sources: binary ones for this release (or its stable names), with main. Sources that
# apt already has as deb-src are not asked for again. Those with the same address and keyring
# share one entry, as Debian's own debian.sources does.
entry="$(records | awk -F '\t' -v codename="$codename" '
    function debian_suite(s) {
        return s ~ ("^(" codename "|stable|oldstable)(-updates|-security)?$")
    }
    {
        has_main = (" " $4 " ") ~ / main /
        nu = split($2, u, " "); ns = split($3, s, " ")
        for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) {
            if (!has_main || !debian_suite(s[b])) continue
            if ((" " $1 " ") ~ / deb-src /) covered[u[a] "\t" s[b]] = 1
            if ((" " $1 " ") ~ / deb /) {
                n++; uri[n] = u[a]; suite[n] = s[b]; signed[n] = $5; trusted[n] = $6
            }
        }
    }
    END {
        for (i = 1; i <= n; i++) {
            if ((uri[i] "\t" suite[i]) in covered || (uri[i] "\t" suite[i]) in seen) continue
            seen[uri[i] "\t" suite[i]] = 1
            key = uri[i] "\t" signed[i] "\t" trusted[i]
            if (!(key in suites)) { order[++groups] = key; suites[key] = suite[i] }
            else suites[key] = suites[key] " " suite[i]
            found = 1
        }
        for (g = 1; g <= groups; g++) {
            split(order[g], k, "\t")
            if (g > 1) print ""
            print "Types: deb-src"
            print "URIs: " k[1]
            print "Suites: " suites[order[g]]
            print "Components: main"
            if (k[2] != "") { v = k[2]; gsub(/\\n/, "\n", v); print "Signed-By: " v }
            if (k[3] != "") print "Trusted: " k[3]
        }
        if (n == 0) exit 3
        if (!found) exit 4
    }')" || status=$?

case "${status:-0}" in
0) ;;
4)
    printf 'apt has deb-src entries for its Debian sources already; nothing to add\n' >&2
    exit 0
    ;;
3)
    fail "apt has no Debian archive for $codename (no 'deb' source with Suites $codename and \
Components main in $list or $parts/*.sources, *.list), so Debian's source packages cannot be
found. Add your mirror to apt, for example as $parts/debian.sources:
    Types: deb deb-src
    URIs: http://deb.debian.org/debian
    Suites: $codename $codename-updates
    Components: main
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
(URIs: the mirror or proxy address this machine must use), run 'apt-get update', and try again."
    ;;
*) fail "reading apt's sources failed" ;;
esac

if ((print_only)); then
    printf '%s\n' "$entry"
    exit 0
fi
if [[ -f "$target" ]] && [[ "$(cat "$target")" == "$entry" ]]; then
    printf 'apt has the Debian source packages already (%s)\n' "$target" >&2
    exit 0
fi
printf "adding Debian's source packages to apt's sources (%s)\n" "$target" >&2
sudo_cmd=()
[[ -w "$parts" ]] || sudo_cmd=(sudo)
printf '%s\n' "$entry" | ${sudo_cmd[@]+"${sudo_cmd[@]}"} tee "$target" >/dev/null
