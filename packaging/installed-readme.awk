# The sections of the source tree's README.md that hold for the installed
# programs, appended to packaging/README.md to make the installed README:
# each section (a heading of ## or ###, with its subsections) whose title is
# listed in the variable keep ("|" between titles), with the documents of
# docs/ named as they are installed, beside the README.
BEGIN { n = split(keep, titles, "|"); for (i = 1; i <= n; i++) kept[titles[i]] = 1 }
/^##+ / {
  level = index($0, " ") - 1
  if (!(on && level > onlevel)) {
    on = (substr($0, level + 2) in kept)
    onlevel = level
  }
}
on { gsub(/docs\//, ""); print }
