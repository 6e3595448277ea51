# Sourced after lib.sh by the checks that run Windows programs: finds wine,
# sets up a fresh wine folder (WINEPREFIX) in the scratch folder, with one
# wine server for the whole check, which stops when the check ends. Sets
# $wine and $wineserver.

# Debian 12 keeps the 64-bit loader in wine's own folder, out of the path;
# the wrapper there asks for 32-bit wine on every run.
wine=
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [[ -n $candidate && -x $candidate ]]; then
    wine=$candidate
    break
  fi
done
[[ -n $wine ]] || need wine64
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
WINEPREFIX=$scratch/wine
# UTF-8 names pass from the tests through wine to the program unchanged.
export WINEPREFIX WINEDEBUG=-all LC_ALL=C.UTF-8
at_exit+=('"$wineserver" -k 2>/dev/null')
# The first run sets up the new wine folder, and says so: let it be done first.
"$wine" cmd /c exit >/dev/null 2>&1 || true
"$wineserver" -w
# One server for the whole check. Debian's wineserver ends as soon as its
# last program does (-p0): a program started in that moment loses its
# connection and ends with status 1, its output lost ("wine client error:0:
# recvmsg: Connection reset by peer", or nothing at all). This one waits a
# minute for the next, and so ends by itself if the check is killed.
"$wineserver" -p60

# wine_server: the process id of the server of this wine folder, which
# works in a folder named after the wine folder's device and inode.
wine_server() {
  local server_folder process
  server_folder=server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")
  for process in /proc/[0-9]*; do
    if [[ $(readlink "$process/cwd" 2>/dev/null) == */"$server_folder" ]]; then
      echo "${process#/proc/}"
      return 0
    fi
  done
  return 1
}

# windows_path PATH: the name wine gives a file of this system (Z:\...).
windows_path() {
  "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'
}
