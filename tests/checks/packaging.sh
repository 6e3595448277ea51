#!/usr/bin/env bash
# Install, Debian package and uninstall, in either order, from a build folder
# of its own: the uninstall removes exactly what the install put, whichever
# came first, and leaves cpack's files alone; the package holds the program
# and the man page, and lintian passes it without an error or a warning.
# packaging.sh VERSION, the version the package must have.
source "$(dirname "$0")/lib.sh"
need cpack dpkg-deb lintian
version=$1

# A build folder of its own, so that its record of installs holds only these.
build=$scratch/build
cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
for order in "install package" "package install"; do
  root=$(mktemp -d "$scratch/root-XXXXXX")
  for what in $order; do
    case $what in
      install) cmake --install "$build" --prefix "$root/usr/local" >/dev/null ;;
      package) (cd "$build" && cpack -G DEB >/dev/null) ;;
    esac
  done
  [[ -x $root/usr/local/bin/paklist ]] || fail "$order: paklist not installed"
  [[ -f $root/usr/local/share/man/man1/paklist.1.gz ]] || fail "$order: the man page not installed"
  cmake -P "$build/uninstall.cmake" >/dev/null
  left=$(find "$root" -mindepth 1)
  [[ -z $left ]] || fail "$order: left after the uninstall:" "$left"
  [[ ! -e $build/paklist-installed.txt ]] || fail "$order: the record of installs is left"
  # cpack's staged files are not the uninstall's.
  compgen -G "$build/_CPack_Packages/*/DEB/paklist-*/usr/bin/paklist" >/dev/null ||
    fail "$order: the uninstall removed cpack's staged files"
done
# With nothing installed it says so, and removes nothing.
cmake -P "$build/uninstall.cmake" | grep -q 'Nothing to uninstall' ||
  fail "an uninstall with nothing installed did not say so"

packages=("$build"/paklist_*.deb)
((${#packages[@]} == 1)) || fail "not one Debian package:" "${packages[@]}"
package=${packages[0]}
contents=$(dpkg-deb -c "$package")
grep -q ' \./usr/bin/paklist$' <<<"$contents" || fail "the package holds no program:" "$contents"
grep -q ' \./usr/share/man/man1/paklist\.1\.gz$' <<<"$contents" ||
  fail "the package holds no man page:" "$contents"
[[ $(dpkg-deb -f "$package" Version) == "$version" ]] ||
  fail "the package's version is not $version"
[[ $(zcat "$build/changelog.gz" | head -n 1) == "paklist ($version) "* ]] ||
  fail "the changelog's first entry is not version $version"
lintian --fail-on error,warning "$package"
