#!/usr/bin/env bash
# The scripts that README.md shows are the files in examples/, byte for byte,
# and the loop in the man page's EXAMPLES is the loop of convert-replies.sh.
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

# From the status to the exit: the man page writes a minus as \-.
loop() { sed -n '/^status=0$/,/^exit \$status$/p'; }
loop <examples/convert-replies.sh >"$scratch/script"
[[ -s $scratch/script ]] || fail "examples/convert-replies.sh has no loop from status=0 to exit"
loop <man/paklist.1.in | sed 's/\\-/-/g' >"$scratch/man"
same "the man page's loop" "$scratch/script" "$scratch/man"
