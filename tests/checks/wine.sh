# Sourced after lib.sh by the checks that run Windows programs: finds wine,
# sets up a fresh wine folder (WINEPREFIX) in the scratch folder, and stops
# its wine server when the check ends. Sets $wine and $wineserver.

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

# windows_path PATH: the name wine gives a file of this system (Z:\...).
windows_path() {
  "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'
}
