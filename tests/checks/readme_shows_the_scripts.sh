#!/usr/bin/env bash
# The scripts that README.md shows are the files in examples/, byte for byte,
# and the man page's EXAMPLES shows convert-replies.sh from its reply= line on.
source "$(dirname "$0")/lib.sh"

# The block of README.md that follows the comment naming FILE.
readme_copy() {
  sed -n "\\|^<!-- $1: |,/^\`\`\`\$/p" README.md | sed '1,2d;$d'
}
for file in examples/convert-replies.sh examples/mailrun; do
  readme_copy "$file" >"$scratch/readme"
  [[ -s $scratch/readme ]] || fail "README.md shows no copy of $file"
  same "README.md's copy of $file" "$file" "$scratch/readme"
done

# From the reply folder to the exit: the man page writes a minus as \- and a
# backslash as \e.
loop() { sed -n '/^reply=/,/^exit \$status$/p'; }
loop <examples/convert-replies.sh >"$scratch/script"
[[ -s $scratch/script ]] || fail "examples/convert-replies.sh has no lines from reply= to exit"
loop <man/paklist.1.in | sed 's/\\-/-/g; s/\\e/\\/g' >"$scratch/man"
same "the man page's copy of the script" "$scratch/script" "$scratch/man"
