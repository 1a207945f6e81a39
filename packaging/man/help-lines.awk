# Puts a program's --help in the shape help2man reads: the usage block with
# each form of the command on one line ("Usage: ..." then "  or: ..."), and
# a line indented past the options' column joined to the line it continues.
# The words stay the program's own.
function flush() { if (holding) print held; holding = 0 }
function hold(line) { flush(); held = line; holding = 1 }
NR == 1 && sub(/^(usage|Usage|Использование):[ \t]*/, "") {
  usage = 1; hold("Usage: " $0); next
}
usage && /^[ \t]+/ {
  line = $0; sub(/^[ \t]+/, "", line)
  if (index(line, program " ") == 1) hold("  or: " line)
  else held = held " " line
  next
}
{ usage = 0 }
/^        +[^ ]/ && holding { line = $0; sub(/^[ \t]+/, "", line); held = held " " line; next }
{ hold($0) }
END { flush() }
