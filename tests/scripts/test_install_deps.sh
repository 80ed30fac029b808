#!/usr/bin/env bash
# scripts/install-deps against package lists of its own, with stand-ins for
# dpkg-query, apt-get and sudo on PATH: what it installs, what it says, and
# how it fails. Independent of the packages the project's list names.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# dpkg-query -W -f=... <package>: installed when named in $work/installed.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
package="${!#}"
if grep -qx "$package" "$STUB_DIR/installed"; then printf 'install ok installed'; else exit 1; fi
STUB
# apt-get [options] update | install -y -qq <packages>: logged; install
# records the packages as installed unless told to fail.
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >> "$STUB_DIR/apt.log"
if [[ " $* " == *" install "* ]]; then
  [ -n "${STUB_APT_FAILS:-}" ] && exit 100
  for word in "$@"; do [[ "$word" == -* || "$word" == install ]] || echo "$word" >> "$STUB_DIR/installed"; done
fi
exit 0
STUB
# sudo <command>: runs it (for a run of this test by a user other than root).
printf '#!/usr/bin/env bash\nexec "$@"\n' > "$work/bin/sudo"
# npm: present, so that only the lists here decide what is missing.
printf '#!/usr/bin/env bash\nexit 0\n' > "$work/bin/npm"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" STUB_DIR="$work"
unset DEBIAN_FRONTEND QUIB_PACKAGE_LIST

passed=0
failed=0
check() {  # check <description> <condition...>
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    echo "--- output:"
    cat "$work/out"
    echo "--- apt-get calls:"
    cat "$work/apt.log" 2>/dev/null
  fi
}
run() {  # run <list-file>: install-deps with a fresh apt log; output in $work/out
  rm -f "$work/apt.log"
  "$script" "$@" > "$work/out" 2>&1
}

printf '# a comment line\n\nalpha\nbeta   # what beta is for\n  gamma\ndelta' > "$work/list"

# Everything installed: nothing to do, and it says so.
printf 'alpha\nbeta\ngamma\ndelta\n' > "$work/installed"
run "$work/list"
check "all installed: exit 0" [ $? -eq 0 ]
check "all installed: says nothing was missing" grep -q "^install-deps: nothing missing" "$work/out"
check "all installed: apt-get not called" [ ! -e "$work/apt.log" ]

# Two missing (one on the last line without a line end): an update, then one
# install of exactly those two, named in the output.
printf 'alpha\ngamma\n' > "$work/installed"
run "$work/list"
check "two missing: exit 0" [ $? -eq 0 ]
check "two missing: update first" grep -q "^apt-get .*update" <(head -n 1 "$work/apt.log")
check "two missing: one install of exactly them, without questions" \
  grep -qx "apt-get .* install -y -qq beta delta DEBIAN_FRONTEND=noninteractive" <(tail -n 1 "$work/apt.log")
check "two missing: two apt-get calls" [ "$(wc -l < "$work/apt.log")" -eq 2 ]
check "two missing: says what it installed" grep -qx "install-deps: installed beta delta" "$work/out"

# The list named by QUIB_PACKAGE_LIST; apt-get failing fails the script.
printf 'alpha\n' > "$work/installed"
printf 'epsilon\n' > "$work/other-list"
STUB_APT_FAILS=1 QUIB_PACKAGE_LIST="$work/other-list" run
check "apt-get fails: exit status not 0" [ $? -ne 0 ]
check "apt-get fails: not said to be installed" [ -z "$(grep "^install-deps: installed" "$work/out")" ]
check "apt-get fails: the list of QUIB_PACKAGE_LIST was used" grep -q "install -y -qq epsilon " "$work/apt.log"

# A list that does not exist.
run "$work/no-such-list"
check "no list: exit status not 0" [ $? -ne 0 ]
check "no list: says so" grep -q "package list <$work/no-such-list> not found" "$work/out"

# The project's own list: every entry is a Debian package name.
list="$(dirname "$script")/debian-packages"
check "project list: package names only" \
  [ -z "$(sed 's/#.*//' "$list" | tr -s ' \t' '\n' | grep -v '^$' | grep -v -E '^[a-z0-9][a-z0-9+.-]+$')" ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
